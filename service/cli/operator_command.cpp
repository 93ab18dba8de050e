/*
 * Implements the operator subcommand, which adds, removes or lists console operators in the bank
 * that --bank chooses. run parses an action, a NAME and --bank with CLI11, checks them, opens the
 * operator store and does one action. Adding checks first that the name is new, then reads a
 * password: twice and hidden from a terminal, or once from piped input. It checks the password's
 * length, hashes it and stores it with the current Unix time. Any exception from the store, the
 * hashing or the reading becomes exit status 1, with its message on stderr.
 */
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

#include <CLI/CLI.hpp>

#include "command.h"
#include "command_line.h"
#include "http/password.h"
#include "store/operator_store.h"

namespace chati::service {
namespace {

constexpr const char* help_text =
    "Usage: chati-server operator add NAME [--bank BANK]\n"
    "       chati-server operator remove NAME [--bank BANK]\n"
    "       chati-server operator list [--bank BANK]\n"
    "\n"
    "Manages the operators who may log in to the console (serve --admin-listen). They are kept\n"
    "in the bank, so every server of a cluster knows them: give the PostgreSQL primary's URL.\n"
    "The password of a new operator is read from the terminal (twice, not shown), or from the\n"
    "first line of standard input when that is not a terminal; it is stored as an Argon2id hash.\n"
    "Removing an operator ends their sessions.\n"
    "\n"
    "  --bank BANK   a bank file or a postgresql:// URL\n"
    "  -h, --help    show this help\n";

constexpr std::size_t min_password_length = 8;

// One line from the terminal with echo off.
std::string read_hidden(const char* prompt) {
  std::fprintf(stderr, "%s", prompt);
  termios before{};
  tcgetattr(STDIN_FILENO, &before);
  termios quiet = before;
  quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
  // TCSAFLUSH also throws away anything typed before the prompt, so that stray keystrokes do not
  // become part of the password.
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::string line;
  std::getline(std::cin, line);
  // The saved settings are put back before returning, so the shell echoes again afterwards.
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
  // The user's Enter was not echoed, so a newline is printed here to keep later output off the
  // prompt's line.
  std::fprintf(stderr, "\n");
  return line;
}

std::string read_password() {
  // Piped input gives one line and no confirmation. End of input before any line throws, and run
  // turns that into exit status 1.
  if (!isatty(STDIN_FILENO)) {
    std::string line;
    if (!std::getline(std::cin, line)) throw std::runtime_error("no password on standard input");
    // Drops a trailing carriage return, so a file with CRLF line endings gives the same password
    // as one with LF endings.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  std::string first = read_hidden("Password: ");
  if (read_hidden("Again: ") != first) throw std::runtime_error("the passwords differ");
  return first;
}

bool valid_name(const std::string& name) {
  // The length is counted in bytes, not characters.
  if (name.empty() || name.size() > 64) return false;
  for (const unsigned char c : name) {
    // Bytes from 0x80 up pass this check, so UTF-8 names are accepted. For example, "ann lee"
    // fails at its space (0x20).
    if (c < 0x21 || c == 0x7f) return false;  // no spaces or control characters
  }
  return true;
}

std::string utc_date(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%d %H:%M UTC", &tm);
  return out;
}

int run(int argc, char** argv) {
  CLI::App app;
  // Calling this with no arguments removes CLI11's own help flag, so -h becomes a plain flag and
  // help_text is printed instead.
  app.set_help_flag();
  bool help = false;
  std::string bank, action, name;
  app.add_flag("-h,--help", help);
  auto* bank_option = app.add_option("--bank", bank);
  app.add_option("action", action);
  app.add_option("name", name);
  // A status here means parsing already ended the command; no status means go on.
  if (const auto status = parse_command_line(app, "operator", argc, argv)) return *status;
  if (help) {
    std::fputs(help_text, stdout);
    return 0;
  }
  if (action != "add" && action != "remove" && action != "list")
    return usage_error("operator", "add, remove or list?");
  if (action != "list" && !valid_name(name)) {
    return usage_error("operator", "an operator needs a NAME of 1 to 64 characters without spaces");
  }
  if (action == "list" && !name.empty()) return usage_error("operator", "list takes no NAME");
  // Giving --bank with an empty value is an error. An empty string is passed to chosen_bank only
  // when --bank was not given at all.
  if (bank_option->count() && bank.empty())
    return usage_error("operator", "--bank needs a file or a URL");
  try {
    const auto store = open_operator_store(chosen_bank(bank));
    if (action == "list") {
      for (const operator_account& account : store->list()) {
        std::printf("%s\tsince %s\n", account.name.c_str(), utc_date(account.created).c_str());
      }
      return 0;
    }
    if (action == "remove") {
      if (!store->remove(name)) {
        std::fprintf(stderr, "chati-server operator: no operator '%s'\n", name.c_str());
        return 1;
      }
      std::printf("removed %s\n", name.c_str());
      return 0;
    }
    // Checked before the password is read, so a duplicate name fails without prompting.
    if (store->find(name)) {
      std::fprintf(stderr, "chati-server operator: '%s' is already an operator\n", name.c_str());
      return 1;
    }
    const std::string password = read_password();
    // Both limits count bytes, so a character that takes several bytes in UTF-8 counts more than
    // once.
    if (password.size() < min_password_length) {
      std::fprintf(stderr, "chati-server operator: a password needs at least %zu characters\n",
                   min_password_length);
      return 1;
    }
    if (password.size() > max_password_bytes) {
      std::fprintf(stderr, "chati-server operator: a password takes at most %zu bytes\n",
                   max_password_bytes);
      return 1;
    }
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // add can still fail if the name was added between find and add, so the duplicate message is
    // repeated here.
    if (!store->add({name, hash_password(password), now})) {
      std::fprintf(stderr, "chati-server operator: '%s' is already an operator\n", name.c_str());
      return 1;
    }
    std::printf("added %s\n", name.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "chati-server operator: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace

extern const command operator_command{"operator",
                                      "add, remove or list the operators of the console", run};

}  // namespace chati::service
