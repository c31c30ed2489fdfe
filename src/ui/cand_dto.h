#pragma once
// The rows of the page's connection list.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "discover/conn.h"
#include "monitor/target.h"

namespace pv {

struct CandDTO {
  std::string Label;     // the text shown in the list
  std::string Process;
  std::string Endpoint;  // remote endpoint text
  int64_t Score = 0;     // 0 for rows built from targets
};

/// "proc → host:port  (score N)", one row per connection, in order.
std::vector<CandDTO> CandDTOsFromConns(const std::vector<Conn>& conns);
/// "proc → addr", one row per target, in order, score 0.
std::vector<CandDTO> CandDTOs(const std::vector<Target>& targets);

void to_json(nlohmann::json& j, const CandDTO& c);

}  // namespace pv
