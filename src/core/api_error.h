// The error value of every action; handleAPI turns it into the JSON error form.
#pragma once
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace tvl {

struct ApiErr : std::runtime_error {
  ApiErr(int code, std::string msg, std::string ecode, nlohmann::json vars = nullptr)
      : std::runtime_error(msg), code(code), msg(std::move(msg)), ecode(std::move(ecode)), vars(std::move(vars)) {}
  int code;
  std::string msg;
  std::string ecode;
  nlohmann::json vars;  // null when there are no named values
};

inline ApiErr errSession() {
  return ApiErr(401, "Your session has expired. Please sign in again.", "session");
}

}  // namespace tvl
