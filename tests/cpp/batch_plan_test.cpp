// The export's batch cut and block layout, with made-up text lengths: a
// batch that ends early is sized for its own rows, never for the row that
// did not fit.
#include "arrow/batch_plan.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace moxen::arrow {
namespace {

constexpr std::uint64_t MiB = 1 << 20, GiB = 1 << 30;

// A record of a text column, a float, and a second text column with
// 64-bit offsets.
constexpr Field kFields[] = {{"code", Kind::Text, nullptr, 0},
                             {"price", Kind::Float64, nullptr, 16},
                             {"note", Kind::Text, nullptr, 24}};
constexpr OutType kLarge[] = {{Storage::Utf8, 0}, {Storage::F64, 0}, {Storage::LargeUtf8, 0}};

TextTotals totals() { return TextTotals{3, {kUtf8Bytes, kNoLimit, kNoLimit}, {}}; }

TEST(BatchPlan, RowsJoinWhileTheirTextsFit) {
  TextTotals t = totals();
  const std::uint64_t half[] = {GiB - 1, 0, 5 * GiB};
  const std::uint64_t one[] = {1, 0, 1};
  EXPECT_EQ(take_row(t, half), -1);
  EXPECT_EQ(take_row(t, half), -1);
  EXPECT_EQ(take_row(t, one), -1);  // exactly 2^31 - 1 bytes
  EXPECT_EQ(t.bytes[0], kUtf8Bytes);
  EXPECT_EQ(take_row(t, one), 0);  // one byte more: the utf8 column is full
  EXPECT_EQ(t.bytes[0], kUtf8Bytes);
  EXPECT_EQ(t.bytes[2], 10 * GiB + 1);  // the large column has no limit
}

TEST(BatchPlan, ARowThatDoesNotFitAddsNothing) {
  TextTotals t = totals();
  const std::uint64_t first[] = {2 * GiB - 17, 0, 7};
  const std::uint64_t second[] = {GiB, 0, 9};
  ASSERT_EQ(take_row(t, first), -1);
  EXPECT_EQ(take_row(t, second), 0);
  EXPECT_EQ(t.bytes[0], 2 * GiB - 17);
  EXPECT_EQ(t.bytes[2], 7u);  // nor to the columns it would fit
}

TEST(BatchPlan, TheBlockHoldsTheBatchsOwnTexts) {
  // Codes of 2 GiB - 17 bytes and 1 GiB: a batch of one row, whose block
  // holds that row's texts and not the next row's gigabyte.
  TextTotals t = totals();
  const std::uint64_t first[] = {2 * GiB - 17, 0, 0};
  const std::uint64_t second[] = {GiB, 0, 0};
  ASSERT_EQ(take_row(t, first), -1);
  ASSERT_EQ(take_row(t, second), 0);
  std::size_t at[3][3];
  const std::size_t size = plan_block(100, kFields, kLarge, 3, 1, t.bytes, at);
  EXPECT_EQ(size, 128 + 64 + 2 * GiB + 64 + 64);  // structs, offsets, texts, prices, large offsets
  EXPECT_LT(size, 2 * GiB + MiB);
}

TEST(BatchPlan, EachBufferIsAlignedAndWhereTheLayoutSays) {
  const std::uint64_t bytes[] = {10, 0, 100};
  std::size_t at[3][3];
  const std::size_t size = plan_block(130, kFields, kLarge, 3, 5, bytes, at);
  EXPECT_EQ(at[0][0], 192u);      // 6 offsets of 4 bytes
  EXPECT_EQ(at[0][1], 256u);      // 10 text bytes
  EXPECT_EQ(at[1][0], 320u);      // 5 doubles
  EXPECT_EQ(at[2][0], 384u);      // 6 offsets of 8 bytes
  EXPECT_EQ(at[2][1], 448u);      // 100 text bytes
  EXPECT_EQ(size, 448u + 128u);
}

TEST(BatchPlan, AViewColumnAndAnEnumerationHaveTheirOwnBuffers) {
  static constexpr const char* kMembers[] = {"Long", "Short"};
  static constexpr Enum kSide{"Side", 0, 2, kMembers};
  constexpr Field kViewFields[] = {{"code", Kind::Text, nullptr, 0}, {"side", Kind::Enum, &kSide, 16}};
  constexpr OutType kTypes[] = {{Storage::View, 0}, {Storage::I8, 0}};
  const std::uint64_t bytes[] = {100, 0};
  std::size_t at[2][3];
  const std::size_t size = plan_block(10, kViewFields, kTypes, 2, 5, bytes, at);
  EXPECT_EQ(at[0][0], 64u);   // 5 views of 16 bytes
  EXPECT_EQ(at[0][1], 192u);  // 100 text bytes
  EXPECT_EQ(at[0][2], 320u);  // the data buffer's size
  EXPECT_EQ(at[1][0], 384u);  // 5 indices
  EXPECT_EQ(at[1][1], 448u);  // 3 offsets of the member names
  EXPECT_EQ(at[1][2], 512u);  // "LongShort"
  EXPECT_EQ(size, 576u);
}

TEST(BatchPlan, ABlockTooLargeForMemoryIsZero) {
  const std::uint64_t bytes[] = {0, 0, UINT64_MAX / 2};
  std::size_t at[3][3];
  EXPECT_EQ(plan_block(64, kFields, kLarge, 3, 1, bytes, at), 0u);
  const std::uint64_t none[] = {0, 0, 0};
  EXPECT_EQ(plan_block(64, kFields, kLarge, 3, SIZE_MAX / 8, none, at), 0u);
}

}  // namespace
}  // namespace moxen::arrow
