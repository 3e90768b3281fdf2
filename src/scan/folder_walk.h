// A scan's walk of a folder tree by several threads at once. Each thread
// takes a folder's listing, or a run of a folder's files, the earliest in
// walk order first; the calling thread receives every file's result in the
// order a walk by one thread (WalkFolder) gives the files, and takes work
// itself while what it needs next is not ready. Threads hand over whole
// folders rather than single files: on a warm cache a file is checked in a
// few microseconds, and handing each one to another thread cost more than
// that.
#pragma once

#include <functional>
#include <string>

#include "brevolt/directory_lister.h"
#include "scan/file_checks.h"

namespace brevolt::scan {

struct FolderWalkCalls {
  // On the calling thread, in walk order: a folder is entered (its files
  // follow), a folder could not be listed, a file's result.
  std::function<void(const NativeString& base)> enter;
  std::function<void(const NativeString& base, const std::string& why)>
      notListed;
  std::function<void(FileResult& result)> emit;
  // On the calling thread, between files: the walk ends early when true.
  std::function<bool()> stopped;
  // On any thread: whether the files of the folder `base` are inspected
  // (its sub-folders are walked either way), and how a file is; Inspect at
  // the walk's depth when empty.
  std::function<bool(const NativeString& base)> takes;
  std::function<FileResult(FileToInspect file)> inspect;
};

// Walks `root` as WalkFolder does (into sub-folders when `descend`, each
// physical folder once, under the first path that reaches it in walk
// order), inspecting each .wav file as Inspect does at `depth`, with up to
// `jobs` threads, the calling one among them: one a core while inspections
// are quick, all of them while they wait on the device. At most a fixed
// number of listed entries wait to be reported, so memory does not grow
// with the tree.
void WalkFolderInParallel(const NativeString& root, bool descend, unsigned jobs,
                          Depth depth, DirectoryLister& lister,
                          const FolderWalkCalls& calls);

}  // namespace brevolt::scan
