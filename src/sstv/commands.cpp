#include "sstv/commands.hpp"

#include "sstv/files.hpp"

namespace sstv {

std::expected<nlohmann::json, std::string> sstv_delete_files(SstvManager& sstv, const std::vector<std::string>& names) {
  delete_files(sstv.data_folder(), names);
  return nullptr;
}

std::expected<nlohmann::json, std::string> sstv_sweep(SstvManager& sstv, const std::vector<std::string>& keep, double now) {
  sweep(sstv.data_folder(), keep, now);
  return nullptr;
}

}  // namespace sstv
