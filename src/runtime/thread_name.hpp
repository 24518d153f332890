#pragma once

#include <string_view>

namespace runtime {

// Names the calling thread as the system shows it (cut to the 15 bytes Linux keeps).
void set_thread_name(std::string_view name);

}  // namespace runtime
