#pragma once
// The tools' standard output carries bytes that tests and pipes compare exactly.

namespace wendlow::platform {

// Standard output is written byte for byte from now on: no newline becomes CR LF (the C runtime on
// Windows translates in text mode; Linux never does).
void use_binary_standard_output();

}  // namespace wendlow::platform
