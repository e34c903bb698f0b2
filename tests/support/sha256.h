// SHA-256 of a byte string, as lowercase hex, for comparing with reference hashes.
#pragma once

#include <string>

#include "support/flic_builder.h"

std::string Sha256Hex(const Bytes& data);
