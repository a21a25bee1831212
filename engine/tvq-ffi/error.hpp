#pragma once

#include <expected>
#include <string>

namespace tvq::ffi {

/// The one way in which a failure leaves the engine.
struct EngineError {
  enum class Form {
    InvalidArgument,  ///< An argument of the start or of a request is unusable.
    Io,               ///< A file, the store or the operating system failed.
    Coded,            ///< A refusal that the page tells apart by its code.
  };

  Form form = Form::Coded;
  /// Upper-case words joined by "_"; empty unless the form is `Coded`.
  std::string code;
  std::string message;

  /// What the host shows: "invalid argument: ...", "io: ..." or "CODE: ...".
  [[nodiscard]] std::string text() const {
    return (form == Form::InvalidArgument ? "invalid argument" : form == Form::Io ? "io" : code) + ": " + message;
  }

  friend bool operator==(const EngineError&, const EngineError&) = default;
};

template <class T>
using Result = std::expected<T, EngineError>;

/// Ready to be returned as any `Result`.
using Refusal = std::unexpected<EngineError>;

[[nodiscard]] inline Refusal invalid_argument(std::string text) {
  return Refusal{EngineError{EngineError::Form::InvalidArgument, "", std::move(text)}};
}

[[nodiscard]] inline Refusal io_error(std::string text) {
  return Refusal{EngineError{EngineError::Form::Io, "", std::move(text)}};
}

[[nodiscard]] inline Refusal engine_error(std::string code, std::string message) {
  return Refusal{EngineError{EngineError::Form::Coded, std::move(code), std::move(message)}};
}

[[nodiscard]] inline Refusal engine_stopped() { return engine_error("ENGINE_STOPPED", "engine task stopped"); }

}  // namespace tvq::ffi
