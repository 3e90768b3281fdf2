/*
 * Gives the machine's name as Windows reports it, converted from UTF-16 to UTF-8.
 */
#include <windows.h>

#include "platform/host.h"
#include "platform/system_error_win32.h"

namespace brevolt::platform {

std::string HostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (::GetComputerNameW(name, &size) == 0) return {};
  // On success, size holds the count of characters written, without the terminating null.
  return WideToUtf8(std::wstring_view(name, size));
}

}  // namespace brevolt::platform
