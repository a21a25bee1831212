/*
 * Looks up the account of the process's real user id and runs one PAM authentication for it, with
 * the password handed over through a conversation callback rather than a prompt.
 */
#include "shell/platform/owner_check.hpp"

#include <cstdlib>
#include <cstring>

#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

namespace shell {
namespace {

/// Answers each hidden prompt with the password. PAM frees the answers.
int converse(int count, const pam_message** prompts, pam_response** answers, void* password) {
  *answers = static_cast<pam_response*>(std::calloc(count, sizeof(pam_response)));
  // The zeroed array leaves a null answer for every message that is not a hidden prompt.
  if (*answers == nullptr) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    if (prompts[i]->msg_style == PAM_PROMPT_ECHO_OFF) (*answers)[i].resp = strdup(static_cast<const char*>(password));
  }
  return PAM_SUCCESS;
}

}  // namespace

Outcome<> check_login_password(const std::string& password) {
  passwd entry{};
  // Stays null if the lookup fails or finds no account; otherwise its strings lie in `storage`.
  passwd* user = nullptr;
  std::array<char, 4096> storage{};
  getpwuid_r(getuid(), &entry, storage.data(), storage.size(), &user);

  const pam_conv conversation{converse, const_cast<char*>(password.c_str())};
  pam_handle_t* pam = nullptr;
  if (user == nullptr || pam_start("login", user->pw_name, &conversation, &pam) != PAM_SUCCESS) {
    return refuse("AUTH_UNAVAILABLE");
  }
  const int verdict = pam_authenticate(pam, 0);
  pam_end(pam, verdict);
  if (verdict == PAM_SUCCESS) return {};
  // Only a wrong password or too many tries count as a failed check; any other verdict means that
  // PAM could not decide.
  return refuse(verdict == PAM_AUTH_ERR || verdict == PAM_MAXTRIES ? "AUTH_FAILED" : "AUTH_UNAVAILABLE");
}

}  // namespace shell
