// Every interval and wait of the station in one place, so tests can shrink
// them. The defaults are the station's real values.
#pragma once
#include <chrono>
#include <cstddef>

namespace tvl {

using namespace std::chrono_literals;

struct Timing {
  std::chrono::milliseconds loginDelay = 350ms;      // every sign-in attempt
  std::chrono::milliseconds wrongCodeDelay = 500ms;  // a wrong setup code
  std::chrono::milliseconds sessionLife = 720h;      // a console's sign-in
  // Guess budgets: one more wrong invitation code per address every
  // inviteGuessEvery (after a burst of 30), one more wrong setup code every
  // setupGuessEvery (after a burst of 10), one more wrong sign-in password
  // every signInGuessEvery (after a burst of 10).
  std::chrono::milliseconds inviteGuessEvery = 10000ms;
  std::chrono::milliseconds setupGuessEvery = 60000ms;
  std::chrono::milliseconds signInGuessEvery = 30000ms;
  // One more wrong relay-feed password per address every relayGuessEvery
  // (after a burst of 10).
  std::chrono::milliseconds relayGuessEvery = 10000ms;
  // The console's poll says "receiving" while audio arrived this recently.
  std::chrono::milliseconds receivingWithin = 3000ms;
  std::chrono::milliseconds janitorEvery = 5000ms;
  std::chrono::milliseconds headerTimeout = 15000ms;  // reading request headers
  // A streamed piece the client has not taken by then (HTTP/1.1): the client
  // is stuck, and its connection is closed. Longer than the relay's queue.
  std::chrono::milliseconds streamWriteStall = 60000ms;
  // A request body that makes no progress for this long: stuck or hostile
  // (HTTP/1.1 closes the connection, HTTP/2 resets the stream).
  std::chrono::milliseconds bodyReadStall = 60000ms;
  // After a reply to a request whose body was not read (a refusal), what the
  // client still sends is read and dropped for at most this long before the
  // connection closes, so the client sees the reply rather than a reset.
  std::chrono::milliseconds bodyDrainWait = 2000ms;
  // Connections must move at a least average rate, so that a client that
  // trickles cannot hold one: a request body bodyMinRate bytes a second
  // after bodyGrace, a reply of N bytes within writeGrace + N / writeMinRate
  // seconds (streamed replies keep their stall rule instead).
  std::chrono::milliseconds bodyGrace = 10000ms;
  std::size_t bodyMinRate = 1024;
  std::chrono::milliseconds writeGrace = 10000ms;
  std::size_t writeMinRate = 1024;
  std::chrono::milliseconds tlsHandshakeTimeout = 5000ms;
  // Open connections and TLS handshakes under way per client address
  // (0: no cap).
  std::size_t connectionsPerAddress = 256;
  std::size_t handshakesPerAddress = 16;
  std::chrono::milliseconds browserDelay = 700ms;
  // The audience: the janitor's silence limits (measured on the station's
  // clock), the event stream's keep-alive, the long poll's wait and the
  // gap between two chat messages of one listener.
  std::chrono::milliseconds listenerSilence = 45000ms;  // no queue, no stream
  std::chrono::milliseconds pollQueueKeep = 75000ms;    // poll queue without a poll
  std::chrono::milliseconds liveSilence = 40000ms;      // console without a sign
  std::chrono::milliseconds sseKeepAlive = 20000ms;
  std::chrono::milliseconds pollWait = 25000ms;
  std::chrono::milliseconds chatGap = 2000ms;
  // Per-address budgets of the audience (bursts in audience/limits.h): one
  // more join every joinEvery, one more chat message every chatLineEvery;
  // and how long a kick keeps the kicked listener's address from joining.
  std::chrono::milliseconds joinEvery = 2000ms;
  std::chrono::milliseconds chatLineEvery = 1000ms;
  std::chrono::milliseconds kickBan = 300000ms;
  // Reachability: the router search and its exchanges, the DuckDNS
  // updater's rhythm and limit, the quick tunnel's watchdog and pauses.
  std::chrono::milliseconds ssdpListen = 3000ms;       // after the last search
  std::chrono::milliseconds upnpDescTimeout = 4000ms;  // device description
  std::chrono::milliseconds soapTimeout = 5000ms;      // each SOAP call
  std::chrono::milliseconds duckEvery = 300000ms;
  std::chrono::milliseconds duckTimeout = 15000ms;
  std::chrono::milliseconds tunnelWatchdog = 60000ms;  // no address by then: restart
  std::chrono::milliseconds tunnelPause = 3000ms;      // first pause after an exit
  std::chrono::milliseconds tunnelPauseCap = 60000ms;  // pauses double while below
  std::chrono::milliseconds tunnelLongRun = 120000ms;  // a run this long resets the pause
  std::chrono::milliseconds cfdDownloadTimeout = 900000ms;
  // AutoDJ playout: audio per chunk, the idle look, the pause after an
  // unplayable track, and the lateness beyond which pacing re-anchors.
  std::chrono::milliseconds adjChunk = 250ms;
  std::chrono::milliseconds adjIdle = 2000ms;
  std::chrono::milliseconds adjSkipPause = 1000ms;
  std::chrono::milliseconds adjLateLimit = 2000ms;
  // A live broadcast whose console has sent no audio for this long gets
  // AutoDJ's fill-in until the console's sound returns.
  std::chrono::milliseconds adjFillAfter = 4000ms;
};

}  // namespace tvl
