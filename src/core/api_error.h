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

// A file of the data folder could not be written (a full disk, a read-only
// folder): nothing of the change was kept.
inline ApiErr errDataWrite() { return ApiErr(500, "The program cannot write to its data folder.", "data_write"); }

inline ApiErr errSession() {
  return ApiErr(401, "Your session has expired. Please sign in again.", "session");
}

}  // namespace tvl
