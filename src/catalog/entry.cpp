#include "catalog/catalog.h"

namespace brevolt::catalog {

bool EntryHolds(const Entry& entry, const platform::FileStat& now, bool deep) {
  return entry.stat == now && entry.verdict.status != Status::kError &&
         (!deep || entry.verdict.deep);
}

}  // namespace brevolt::catalog
