// routersim: serves a simulated RouterOS API on loopback for demos and manual
// testing, until SIGINT or SIGTERM.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "routersim/control.h"
#include "routersim/self_signed.h"
#include "routersim/simulator.h"

namespace {

// Printed to stderr both for --help, which exits 0, and for argument errors, which exit 2.
void usage() {
  std::fprintf(stderr,
               "usage: routersim [--address 127.0.0.1] [--port 8728] [--user admin]\n"
               "                 [--password demo] [--seed 50] [--tls-cert FILE --tls-key FILE]\n"
               "                 [--tls-self-signed] [--tls-no-certificate]\n"
               "                 [--legacy-login] [--no-traffic] [--uplink IFACE]\n"
               "                 [--ssh-port 22] [--ros-version 7.16] [--zone Europe/Berlin]\n"
               "                 [--clock-skew SECONDS] [--ntp on|off]\n"
               "                 [--serial HEC08A1B2C3D] (--serial '': no RouterBOARD serial)\n"
               "                 [--rtt 50ms [--jitter 10ms]] [--out-of-order]\n"
               "       routersim --control-fd N   (a test program steers it over descriptor N)\n");
}

// Accepts only when the whole text is a base-10 number within [min, max]; empty text is refused.
// out is written even when false is returned, and callers read it only after success.
bool parseInt(const std::string& text, long min, long max, long& out) {
  char* end = nullptr;
  out = std::strtol(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && out >= min && out <= max;
}

// "50ms", "2s" or a bare number of milliseconds, up to a minute.
bool parseDuration(std::string text, std::chrono::milliseconds& out) {
  long scale = 1;
  // "ms" must be tested first because it also ends in "s".
  if (text.ends_with("ms")) {
    text.resize(text.size() - 2);
  } else if (text.ends_with("s")) {
    text.resize(text.size() - 1);
    scale = 1000;
  }
  long number = 0;
  // The bound is divided by the scale so both forms stop at a minute: "50ms" gives 50, "2s" gives
  // 2000, "60000" is accepted, and "61s" is refused.
  if (!parseInt(text, 0, 60'000 / scale, number)) return false;
  out = std::chrono::milliseconds(number * scale);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  routersim::Options options;
  options.port = 8728;
  options.password = "demo";
  options.seed_users = 50;

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    // The "--name=value" form splits at the first '=', so the value itself may contain '='.
    const bool has_inline = arg.find('=') != std::string::npos;
    if (has_inline) {
      value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
    }
    // Gives the value inline or from the next argument, advancing i past it; false when a value is
    // needed but the arguments have run out.
    auto take = [&]() -> bool {
      if (has_inline) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    long number = 0;
    std::chrono::milliseconds duration{0};
    // Flags without a value are tested before take() so they never consume the next argument.
    if (arg == "--legacy-login") {
      options.legacy_login = true;
    } else if (arg == "--no-traffic") {
      options.live_traffic = false;
    } else if (arg == "--tls-self-signed") {
      options.tls_self_signed = true;
    } else if (arg == "--tls-no-certificate") {
      options.tls_without_certificate = true;
    } else if (arg == "--out-of-order") {
      options.out_of_order = true;
    } else if (arg == "--help" || arg == "-h") {
      usage();
      return 0;
    } else if (!take()) {
      usage();
      return 2;
    } else if (arg == "--address") {
      options.address = value;
    } else if (arg == "--port" && parseInt(value, 0, 65535, number)) {
      options.port = static_cast<uint16_t>(number);
    } else if (arg == "--control-fd" && parseInt(value, 0, 1 << 20, number)) {
      // Everything else arrives over the channel.
      return routersim::control::Serve(static_cast<int>(number));
    } else if (arg == "--ssh-port" && parseInt(value, 0, 65535, number)) {
      options.ssh_port = static_cast<uint16_t>(number);
    } else if (arg == "--user") {
      options.username = value;
    } else if (arg == "--password") {
      options.password = value;
    } else if (arg == "--seed" && parseInt(value, 0, 1'000'000, number)) {
      options.seed_users = static_cast<int>(number);
    } else if (arg == "--ros-version") {
      options.clock.ros_version = value;
    } else if (arg == "--zone") {
      options.clock.zone = value;
    } else if (arg == "--clock-skew" &&
               parseInt(value, -(100L * 366 * 86400), 100L * 366 * 86400, number)) {
      options.clock.skew = std::chrono::seconds(number);
    } else if (arg == "--ntp" && (value == "on" || value == "off")) {
      options.clock.ntp_enabled = value == "on";
    } else if (arg == "--serial") {
      options.serial_number = value;
    } else if (arg == "--rtt" && parseDuration(value, duration)) {
      options.rtt = duration;
    } else if (arg == "--jitter" && parseDuration(value, duration)) {
      options.rtt_jitter = duration;
    } else if (arg == "--uplink") {
      options.uplink_interface = value;
    } else if (arg == "--tls-cert") {
      options.cert_file = value;
    } else if (arg == "--tls-key") {
      options.key_file = value;
    } else {
      std::fprintf(stderr, "routersim: bad argument %s\n", argv[i]);
      usage();
      return 2;
    }
  }
  // A certificate file without its key, or the reverse, is refused.
  if (options.cert_file.empty() != options.key_file.empty()) {
    std::fprintf(stderr, "routersim: --tls-cert and --tls-key go together\n");
    return 2;
  }
  // Each TLS source counts as 0 or 1; more than one at a time is refused.
  if (static_cast<int>(!options.cert_file.empty()) + static_cast<int>(options.tls_self_signed) +
          static_cast<int>(options.tls_without_certificate) >
      1) {
    std::fprintf(stderr,
                 "routersim: --tls-cert, --tls-self-signed and --tls-no-certificate exclude "
                 "each other\n");
    return 2;
  }

  // Block the stop signals before the server thread starts so that only sigwait
  // below ever sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  routersim::Simulator sim(options);
  if (auto st = sim.Start(); !st) {
    std::fprintf(stderr, "routersim: %s\n", st.error().message.c_str());
    return 1;
  }
  // Non-empty only when the simulator serves a certificate; the banner then shows its fingerprint.
  const std::string pem = sim.CertificatePem();
  std::string tls;
  if (!pem.empty()) {
    tls = " (TLS, certificate " + routersim::PemFingerprint(pem) + ")";
  } else if (options.tls_without_certificate) {
    tls = " (TLS without a certificate)";
  }
  std::cout << "routersim listening on " << sim.address() << ":" << sim.port() << tls << " (user "
            << options.username << ", password " << options.password << ")" << std::endl;
  // The SSH line is printed only when the simulator has a console.
  if (const routersim::SshConsole* console = sim.Console()) {
    std::cout << "routersim SSH console on " << sim.address() << ":" << console->port()
              << std::endl;
  }

  int signal_number = 0;
  // Blocks until SIGINT or SIGTERM arrives; returning from main then destroys sim, which stops the
  // server.
  sigwait(&stop_signals, &signal_number);
  return 0;
}
