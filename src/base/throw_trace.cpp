// Records the call stack at every C++ throw by standing in for the C++ runtime's __cxa_throw.
//
// Exceptions of other libraries (std::bad_alloc, a socket error type) carry no stack of their own,
// and by the time a handler catches them the stack has unwound. Interposing __cxa_throw lets us
// walk the stack while it is still there. The walk writes into fixed thread-local slots, so a throw
// takes no lock of ours and allocates nothing; the real __cxa_throw then runs unchanged.
#include "base/throw_trace.hpp"

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace gatehouse::base {
namespace {

constexpr std::size_t MaxFrames = 128;
// A few slots, so that an exception thrown and caught inside a destructor while another unwinds
// does not take the outer one's record away.
constexpr std::size_t SlotCount = 4;

struct ThrowRecord {
  const void* object = nullptr;
  const std::type_info* type = nullptr;
  std::size_t count = 0;
  std::uintptr_t pcs[MaxFrames];
};

thread_local ThrowRecord records[SlotCount];
thread_local std::size_t nextRecord = 0;

using ThrowFunction = void (*)(void*, std::type_info*, void (*)(void*));

ThrowFunction runtimeThrow() {
  static const auto real = reinterpret_cast<ThrowFunction>(dlsym(RTLD_NEXT, "__cxa_throw"));
  return real;
}

bool matches(const ThrowRecord& record, const void* object, const std::type_info& type) {
  if (record.type == nullptr || *record.type != type) return false;
  return object == nullptr || record.object == object;
}

}  // namespace

StackTrace thrownTrace(const void* object, const std::type_info& type) {
  for (std::size_t age = 1; age <= SlotCount; ++age) {
    const ThrowRecord& record = records[(nextRecord + SlotCount - age) % SlotCount];
    if (matches(record, object, type)) return StackTrace{{record.pcs, record.pcs + record.count}};
  }
  return {};
}

}  // namespace gatehouse::base

// The C++ runtime's entry for a throw expression; ours records the stack, then hands over.
extern "C" [[noreturn]] void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  using namespace gatehouse::base;
  ThrowRecord& record = records[nextRecord];
  nextRecord = (nextRecord + 1) % SlotCount;
  record.object = object;
  record.type = type;
  record.count = captureFrames(record.pcs, MaxFrames, 1);  // leaves out this hook, which is machinery
  ThrowFunction real = runtimeThrow();
  if (real == nullptr) std::abort();  // a runtime without __cxa_throw cannot throw at all
  real(object, type, destroy);
  __builtin_unreachable();
}
