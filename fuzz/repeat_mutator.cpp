// The mutator of every fuzz target here: libFuzzer's own, and now and then a
// piece of the input (one to thirty-two bytes) repeated in place, up to tens
// of thousands of times. Faults that need one shape many times over (a
// number of 50,000 digits, an expression chaining 20,000 terms, nesting many
// levels deep) are out of reach of byte-at-a-time mutation within a fuzzing
// run; this reaches them in a few steps. The first byte never moves (targets
// that pick a mode by it keep the mode).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  std::minstd_rand rng(seed);
  if (size < 2 || maxSize <= size + 1 || rng() % 8 != 0) return LLVMFuzzerMutate(data, size, maxSize);
  // Short pieces are the likelier (a digit, an operator and its operand).
  const size_t len = 1 + rng() % std::min<size_t>(size_t{1} << (rng() % 6), size - 1);
  const size_t from = 1 + rng() % (size - len);
  const size_t most = (maxSize - size) / len;  // repeats that still fit
  if (most == 0) return LLVMFuzzerMutate(data, size, maxSize);
  // The count on a doubling scale, so small and huge repeats are both common.
  unsigned topBit = 0;
  while ((size_t{2} << topBit) <= most) ++topBit;
  const unsigned bit = rng() % (topBit + 1);
  const size_t count = std::min(most, (size_t{1} << bit) + rng() % (size_t{1} << bit));
  const std::vector<uint8_t> piece(data + from, data + from + len);
  const size_t at = from + len;
  std::memmove(data + at + count * len, data + at, size - at);
  for (size_t i = 0; i < count; ++i) std::memcpy(data + at + i * len, piece.data(), len);
  return size + count * len;
}
