// The listening socket and where its connections run. Serves HTTP/1.1, over
// TLS when a certificate and key are given.
#pragma once
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/service.h"

namespace boost::asio {
class io_context;
}

namespace tvl::http {

class HttpServer {
 public:
  explicit HttpServer(boost::asio::io_context& io);
  ~HttpServer();
  // Binds all interfaces (IPv6 and IPv4) at the port; 0 picks a free one.
  // Returns an error message, or "" on success.
  std::string bind(int port);
  int boundPort() const;
  // Loads the certificate and key; returns an error message or "".
  std::string useTls(const std::string& certFile, const std::string& keyFile);
  // Starts accepting connections, each served by the handler within the
  // limits. Each connection lives on one of the contexts, taken in turn;
  // every context is run by one thread, so a connection needs no strand.
  void start(Handler handler, HttpLimits limits, std::vector<boost::asio::io_context*> contexts);
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tvl::http
