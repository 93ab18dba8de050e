/*
 * Tells a PostgreSQL URL from a bank file path, and finds the default bank file under the user's
 * data directory.
 */
#include "store/bank_location.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "postgres/connection.h"

namespace chati::service {

// Only these two URL schemes mark a database; any other text, the empty one included, is a file
// path.
bank_location::bank_location(std::string_view text)
    : kind_(text.starts_with("postgresql://") || text.starts_with("postgres://")
                ? bank_kind::database
                : bank_kind::file),
      text_(text) {}

std::string bank_location::shown() const {
  return is_database() ? url_without_password(text_) : text_;
}

std::filesystem::path default_bank_path() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::filesystem::path data;
  // An XDG_DATA_HOME that is not an absolute path is ignored, as if unset.
  if (xdg && *xdg == '/') {
    data = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      // With HOME unset or empty, the current user's entry in the password database gives the
      // home.
      const passwd* pw = getpwuid(getuid());
      home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !*home)
      throw std::runtime_error("cannot find the home directory for the default bank");
    data = std::filesystem::path(home) / ".local" / "share";
  }
  return data / "chati" / "bank.sqlite";
}

}  // namespace chati::service
