#include "velmora/cluster/resources.hpp"

#include "velmora/core/u64_range.hpp"

namespace velmora {

void Resources::add(const Resources& other) {
  num_cpus += other.num_cpus;
  num_gpus += other.num_gpus;
  memory_bytes = saturating_add(memory_bytes, other.memory_bytes);
  for (const auto& [name, amount] : other.custom) custom[name] += amount;
}

void Resources::subtract(const Resources& other) {
  num_cpus -= other.num_cpus;
  num_gpus -= other.num_gpus;
  memory_bytes = other.memory_bytes > memory_bytes ? 0 : memory_bytes - other.memory_bytes;
  for (const auto& [name, amount] : other.custom) custom[name] -= amount;
}

bool Resources::covers(const Resources& request) const {
  if (request.num_cpus > num_cpus + kResourceEpsilon) return false;
  if (request.num_gpus > num_gpus + kResourceEpsilon) return false;
  if (memory_bytes < request.memory_bytes) return false;
  for (const auto& [name, wanted] : request.custom) {
    if (!(custom_amount(name) + kResourceEpsilon >= wanted)) return false;
  }
  return true;
}

double Resources::custom_amount(const std::string& name) const {
  const auto found = custom.find(name);
  return found == custom.end() ? 0.0 : found->second;
}

}  // namespace velmora
