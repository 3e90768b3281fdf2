#include "platform/file_manager.h"

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
// clang-format on

namespace brevolt::platform {

bool ShowInFileManager(const std::filesystem::path& file) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(file, error);
  if (error) return false;
  // The shell's calls need COM on this thread. Qt's window thread has it
  // already (S_FALSE: one more reference, given back below); a thread in
  // another mode is answered RPC_E_CHANGED_MODE and works as it is.
  const HRESULT com = CoInitializeEx(
      nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  PIDLIST_ABSOLUTE item = ILCreateFromPathW(absolute.c_str());
  bool shown = false;
  if (item != nullptr) {
    shown = SUCCEEDED(SHOpenFolderAndSelectItems(item, 0, nullptr, 0));
    ILFree(item);
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return shown;
}

}  // namespace brevolt::platform
