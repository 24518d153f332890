#pragma once
// The names of the files and folders the host keeps directly in the data folder, each as the
// module that keeps it names it. No page database may take one of them.

#include <string>
#include <vector>

namespace core {

std::vector<std::string> host_file_names();

}  // namespace core
