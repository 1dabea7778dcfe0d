// The test kernel's self-check, computed on the host exactly as kernel.S
// computes it on the board. Keep the two in step.
#pragma once

#include <cstddef>
#include <cstdint>

// Header words at fixed offsets from the kernel's first byte (big-endian).
constexpr std::size_t kernel_offset_magic = 8;
constexpr std::size_t kernel_offset_length = 12;
constexpr std::size_t kernel_offset_checksum = 16;
constexpr std::size_t kernel_header_end = 20;
constexpr std::uint32_t kernel_magic = 0x544b524e;  // "TKRN"

// The loader unpacks at most this much below its own link address.
constexpr std::uint32_t kernel_largest_size = 0x017a0000;

// Folds every byte of the raw kernel, the stored checksum word counting as
// zero: whole big-endian words first, then the last one to three bytes one
// at a time, each step h = rotr((h ^ x) * 0x9e3779b1, 17) from 0x811c9dc5.
// Every step is a bijection of h, so any single changed word (and with it any
// changed byte or any swap inside a word) always changes the result.
std::uint32_t kernel_checksum(const std::uint8_t* bytes, std::size_t length);
