#include "catalog/catalog.h"

namespace brevolt::catalog {

bool EntryHolds(const Entry& entry, const platform::FileStat& now, bool deep) {
  const platform::FileStat& then = entry.stat;
  // A change time of 0 was not known when the row was stored (a catalog
  // from before it was kept): the other fields decide alone.
  const bool same = then.size == now.size &&
                    then.modifiedNs == now.modifiedNs &&
                    then.volume == now.volume && then.index == now.index &&
                    (then.changedNs == 0 || then.changedNs == now.changedNs);
  return same && entry.verdict.status != Status::kError &&
         (!deep || entry.verdict.deep);
}

}  // namespace brevolt::catalog
