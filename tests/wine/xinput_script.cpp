// A test xinput1_4.dll for the Wine cases, put beside a copy of the program (where
// Windows looks first): XInputGetState answers what the file xinput-pads.bin beside
// the DLL says, which the case rewrites in place. Little-endian, 72 bytes:
//   u32 sequence; then for each user index 0..3: u32 connected, u16 buttons (XInput's
//   bits), u8 left trigger, u8 right trigger, i16 left x, left y, right x, right y;
//   u32 the sequence again.
// The file is mapped, so that a call costs no system call (an idle controller's cost is
// then the program's, not this DLL's). A record whose two sequence numbers differ was
// caught half written: the last whole one stands. The sequence is the state's packet
// number. For each user index the DLL
// writes into xinput-seen.bin (4 x u32) the sequence of the record it last answered
// with, so that a case knows when the program has asked since its change.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <cwchar>

namespace {

#pragma pack(push, 1)
struct Pad {
  std::uint32_t connected;
  std::uint16_t buttons;
  std::uint8_t left_trigger, right_trigger;
  std::int16_t thumbs[4];
};
struct Record {
  std::uint32_t sequence;
  Pad pads[4];
  std::uint32_t sequence_again;
};
#pragma pack(pop)
static_assert(sizeof(Record) == 72);

// XINPUT_STATE, as xinput.h has it.
struct Gamepad {
  WORD buttons;
  BYTE left_trigger, right_trigger;
  SHORT thumb_lx, thumb_ly, thumb_rx, thumb_ry;
};
struct State {
  DWORD packet;
  Gamepad gamepad;
};

HMODULE self;
const volatile Record* mapped = nullptr;
HANDLE seen_file = INVALID_HANDLE_VALUE;
Record current{};
std::uint32_t seen[4] = {};
CRITICAL_SECTION lock;

HANDLE open_beside(const wchar_t* name, DWORD access, DWORD creation) {
  wchar_t path[MAX_PATH + 32];
  const DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return INVALID_HANDLE_VALUE;
  wchar_t* slash = wcsrchr(path, L'\\');
  if (!slash) return INVALID_HANDLE_VALUE;
  wcscpy(slash + 1, name);
  return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     creation, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void read_record() {
  if (!mapped) {
    const HANDLE file = open_beside(L"xinput-pads.bin", GENERIC_READ, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) return;
    const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, sizeof(Record), nullptr);
    CloseHandle(file);
    if (!mapping) return;
    mapped = static_cast<const volatile Record*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(Record)));
    CloseHandle(mapping);  // the view keeps it
    if (!mapped) return;
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    Record r;
    std::memcpy(&r, const_cast<const Record*>(mapped), sizeof r);
    if (r.sequence == r.sequence_again) {
      current = r;
      return;
    }
  }
}

void acknowledge(DWORD index) {
  if (seen[index] == current.sequence) return;
  seen[index] = current.sequence;
  if (seen_file == INVALID_HANDLE_VALUE)
    seen_file = open_beside(L"xinput-seen.bin", GENERIC_WRITE, OPEN_ALWAYS);
  if (seen_file == INVALID_HANDLE_VALUE) return;
  DWORD wrote = 0;
  OVERLAPPED at{};
  WriteFile(seen_file, seen, sizeof seen, &wrote, &at);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    self = instance;
    InitializeCriticalSection(&lock);
  }
  return TRUE;
}

extern "C" __declspec(dllexport) DWORD WINAPI XInputGetState(DWORD index, State* state) {
  if (index >= 4 || !state) return ERROR_BAD_ARGUMENTS;
  EnterCriticalSection(&lock);
  read_record();
  const Pad p = current.pads[index];
  acknowledge(index);
  const DWORD sequence = current.sequence;
  LeaveCriticalSection(&lock);
  if (!p.connected) return ERROR_DEVICE_NOT_CONNECTED;
  state->packet = sequence;
  state->gamepad = Gamepad{p.buttons, p.left_trigger, p.right_trigger,
                           p.thumbs[0], p.thumbs[1], p.thumbs[2], p.thumbs[3]};
  return ERROR_SUCCESS;
}
