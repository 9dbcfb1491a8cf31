// The iLogvaneBatch face: appends of many records in one call.
//
// A face of its own beside iLogvane, asked of the service object by
// IID_LOGVANE_BATCH (tessel::iObjImpl::Face, iObj::QueryFace, or
// logvane::Service::batch()), so that iLogvane's table and the plug-in's
// metadata note stay exactly as hosts know them: a plug-in file that has no
// batch face answers null, and its caller falls back to AddEvent. The rules of
// iLogvane (result codes, threads, lifecycle, databases, ids; ilogvane.h)
// hold for this face too: it is the same object under the same locks.
#pragma once

#include <cstdint>

#include "logvane/result.h"

namespace logvane {

class iLogvaneBatch {
 public:
  // Appends many records to one database in one call: what count calls
  // of AddEvent, one per record in order, would do, with far fewer
  // writes. The records that fall into one segment go in one write
  // (at most 2 GiB each); between two such runs the segment limits
  // rotate and the database's own and the service's limits drop segments
  // exactly where the single appends would have, so every byte the
  // folder holds afterwards is the same as after those calls (taken at
  // one moment: the clock is read once per run, not per record).
  //   database  in   as for AddEvent.
  //   records   in   count records back to back (count * length bytes).
  //   length    in   bytes of each record: exactly the database's record size.
  //   count     in   the number of records; 0 stores nothing and returns 0.
  //   eventIds  out  optional: count entries; entry i receives record i's
  //              event id, as AddEvent gives it, once the record is
  //              stored (records of one run have consecutive ids; a
  //              rotation between runs starts again at index 0 of the
  //              next segment).
  //   added     out  optional: how many records were stored, the first ones
  //              of the batch, also when the call fails part way.
  // Records are stored in order and never out of it: a failure stores none
  // after the record it met; the ones before stay (their ids are valid).
  // A process killed during the call leaves a first part of the batch
  // stored whole, as the same kill during single appends would (a record
  // cut in two counts as not there and the next append overwrites it).
  // The service lock is held for the whole call, as by AddEvent for one.
  // Returns 0 when all were stored; the codes of AddEvent otherwise (with
  // LGV_E_WRITE_FAILED also for null records with count not 0).
  virtual tResult AddEvents(uint32_t database, const void* records, uint32_t length, uint32_t count, uint64_t* eventIds,
                            uint32_t* added) = 0;

 protected:
  ~iLogvaneBatch() = default;
};

}  // namespace logvane
