// Helpers shared by the file sources of this library; not for other libraries.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>

namespace vlm::sys::internal {

std::int64_t ToNs(const timespec& ts);
timespec ToTimespec(std::int64_t ns);
// Writes all of count bytes, again after EINTR; false with errno.
bool WriteAll(int fd, const char* data, std::size_t count);
// The same at the offset at, the descriptor's own offset unchanged.
bool WriteAllAt(int fd, const char* data, std::size_t count, std::int64_t at);

}  // namespace vlm::sys::internal
