// The stand-in platform library: arena (poison, zero fill, records,
// alignment, release), focus service answers and counters, string_to_gint.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tresk-standin.h"

namespace {

// True when the first n bytes at p all equal b; with n of 0 nothing is read and the answer is
// true.
bool all_bytes(const void *p, size_t n, unsigned char b) {
  const unsigned char *c = static_cast<const unsigned char *>(p);
  for (size_t i = 0; i < n; i++)
    if (c[i] != b)
      return false;
  return true;
}

// Makes one block by each allocating call, then checks the contents, the records and the lookups
// against those same three pointers. The record checks depend on the order of the calls, so an
// extra allocation before them would break both the count and the indexes.
TEST(StandinArena, BlocksArePoisonedZeroedOrCopiedAndRecordedInOrder) {
  g_autoptr(TreskSoap) s = tresk_soap_new();
  ASSERT_TRUE(tresk_soap_get_checking(s));  // on by default

  void *m = tresk_malloc(s, 24);
  void *z = tresk_malloc0(s, 40);
  char *d = tresk_strdup(s, "auto");
  ASSERT_NE(m, nullptr);
  ASSERT_NE(z, nullptr);
  ASSERT_NE(d, nullptr);
  // Holds only while checking is on, which is why that is asserted before the first allocation.
  EXPECT_TRUE(all_bytes(m, 24, TRESK_POISON_BYTE));
  EXPECT_TRUE(all_bytes(z, 40, 0));
  EXPECT_STREQ(d, "auto");

  ASSERT_EQ(tresk_soap_allocation_count(s), 3u);
  guint n = 0;
  // The array belongs to the caller and is released by g_autofree; the blocks it points to stay
  // with the context.
  g_autofree TreskAllocation *recs = tresk_soap_allocations(s, &n);
  ASSERT_EQ(n, 3u);
  // The size recorded for the string includes its terminator: "auto" is 4 characters plus 1, so 5.
  const struct { TreskAllocKind kind; size_t size; const void *block; } want[] = {
      {TRESK_ALLOC_MALLOC, 24, m}, {TRESK_ALLOC_MALLOC0, 40, z}, {TRESK_ALLOC_STRDUP, 5, d}};
  for (guint i = 0; i < n; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(recs[i].kind, want[i].kind);
    EXPECT_EQ(recs[i].size, want[i].size);
    EXPECT_EQ(recs[i].block, want[i].block);
  }

  TreskAllocation found;
  ASSERT_TRUE(tresk_soap_find(s, z, &found));
  EXPECT_EQ(found.kind, TRESK_ALLOC_MALLOC0);
  // A lookup matches only the start address of a block; one byte into z finds nothing.
  EXPECT_FALSE(tresk_soap_find(s, static_cast<char *>(z) + 1, &found));

  // Ownership covers exactly the bytes of a block.
  EXPECT_TRUE(tresk_soap_owns(s, m, 24));
  // Bytes 20 to 23 are the last four of the 24-byte block; asking for five would reach byte 24,
  // one past its end.
  EXPECT_TRUE(tresk_soap_owns(s, static_cast<char *>(m) + 20, 4));
  EXPECT_FALSE(tresk_soap_owns(s, static_cast<char *>(m) + 20, 5));
  int local = 0;
  EXPECT_FALSE(tresk_soap_owns(s, &local, sizeof local));
}

TEST(StandinArena, CheckingCanBeTurnedOffAndEndReleasesEverything) {
  g_autoptr(TreskSoap) s = tresk_soap_new();
  EXPECT_TRUE(tresk_soap_set_checking(s, FALSE));
  EXPECT_FALSE(tresk_soap_get_checking(s));
  // Without checking the contents are simply undefined; all we can say is
  // that the block is usable and recorded.
  float *f = static_cast<float *>(tresk_malloc(s, sizeof(float)));
  *f = 1.5f;
  EXPECT_EQ(tresk_soap_allocation_count(s), 1u);

  // Ending releases the blocks but keeps the context usable, so f dangles from here on and may
  // only be compared as an address, not read.
  tresk_soap_end(s);
  EXPECT_EQ(tresk_soap_allocation_count(s), 0u);
  // Starts non-zero so that the later check proves the call wrote the count.
  guint n = 7;
  EXPECT_EQ(tresk_soap_allocations(s, &n), nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(tresk_soap_owns(s, f, 1));

  // The context serves the next request.
  EXPECT_NE(tresk_strdup(s, "next"), nullptr);
  EXPECT_EQ(tresk_soap_allocation_count(s), 1u);
}

TEST(StandinArena, EnvironmentTurnsDefaultCheckingOff) {
  // The variable is read when a context is created: both contexts are queried after it is unset
  // and still differ. Each must therefore be created right after its own g_setenv.
  g_setenv("TRESK_SOAP_CHECKING", "0", TRUE);
  g_autoptr(TreskSoap) off = tresk_soap_new();
  g_setenv("TRESK_SOAP_CHECKING", "1", TRUE);
  g_autoptr(TreskSoap) on = tresk_soap_new();
  // Other tests in this process expect the default, so the variable must not stay set.
  g_unsetenv("TRESK_SOAP_CHECKING");
  EXPECT_FALSE(tresk_soap_get_checking(off));
  EXPECT_TRUE(tresk_soap_get_checking(on));
}

TEST(StandinArena, BlocksAreAlignedForAnyRecordAndDistinct) {
  g_autoptr(TreskSoap) s = tresk_soap_new();
  // Size 0 is included because it too must give a non-null block of its own.
  const size_t sizes[] = {0, 1, 3, 4, 7, 8, 17, sizeof(struct tt__Exposure20), 1000};
  void *prev = nullptr;
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    // Both blocks exist before the body runs. Since prev carries over between sizes, each block is
    // compared with the one allocated just before it, not with all earlier ones.
    for (void *p : {tresk_malloc(s, size), tresk_malloc0(s, size)}) {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
      EXPECT_NE(p, prev);
      prev = p;
    }
  }
}

TEST(StandinArena, NullContextYieldsNullAndRecordsNothing) {
  EXPECT_EQ(tresk_malloc(nullptr, 8), nullptr);
  EXPECT_EQ(tresk_malloc0(nullptr, 8), nullptr);
  EXPECT_EQ(tresk_strdup(nullptr, "x"), nullptr);
  EXPECT_EQ(tresk_soap_allocation_count(nullptr), 0u);
  // These two return nothing to check; the test passes if they accept null without crashing.
  tresk_soap_end(nullptr);
  tresk_soap_free(nullptr);
}

TEST(StandinFocus, AnswersAsSetAndCountsEachFunction) {
  tresk_focus_reset();
  // A value no answer here uses, so an unwanted write to mode would show.
  gint32 mode = -7;
  // Initially no autofocus and no mode; *mode untouched.
  EXPECT_FALSE(lumo_focus_auto(3));
  EXPECT_FALSE(lumo_motorized_focus_auto(4));
  EXPECT_FALSE(lumo_focus_get_auto(5, &mode));
  EXPECT_EQ(mode, -7);

  // The first two flags answer the plain and motorized queries, the third is the result of
  // lumo_focus_get_auto and the last the mode it stores.
  tresk_focus_set(FALSE, TRUE, TRUE, 2);
  EXPECT_FALSE(lumo_focus_auto(6));
  EXPECT_TRUE(lumo_motorized_focus_auto(6));
  EXPECT_TRUE(lumo_focus_get_auto(8, &mode));
  EXPECT_EQ(mode, 2);
  tresk_focus_set(TRUE, FALSE, FALSE, 1);
  EXPECT_TRUE(lumo_focus_auto(1));
  EXPECT_FALSE(lumo_motorized_focus_auto(1));

  // Calls answered FALSE count too: sources 3, 6 and 1 make three. The last source is the most
  // recent one, 1, not the highest.
  EXPECT_EQ(tresk_focus_calls(TRESK_FOCUS_AUTO), 3u);
  EXPECT_EQ(tresk_focus_calls(TRESK_FOCUS_MOTORIZED), 3u);
  EXPECT_EQ(tresk_focus_calls(TRESK_FOCUS_GET_AUTO), 2u);
  EXPECT_EQ(tresk_focus_last_source(TRESK_FOCUS_AUTO), 1);
  EXPECT_EQ(tresk_focus_last_source(TRESK_FOCUS_GET_AUTO), 8);

  // Reset clears the answers as well as the counters: lumo_focus_auto was last set to TRUE and is
  // FALSE again below.
  tresk_focus_reset();
  EXPECT_EQ(tresk_focus_calls(TRESK_FOCUS_AUTO), 0u);
  EXPECT_EQ(tresk_focus_last_source(TRESK_FOCUS_GET_AUTO), 0);
  EXPECT_FALSE(lumo_focus_auto(1));
}

// On failure the result is 0 and the error non-zero, so only the error tells a rejected string
// from a valid "0".
TEST(StandinToken, StringToGintIsStrictSigned32BitDecimal) {
  const struct { const char *str; bool ok; gint32 value; } cases[] = {
      {"0", true, 0},
      {"7", true, 7},
      {"+7", true, 7},
      {"-7", true, -7},
      {"-0", true, 0},
      {"007", true, 7},
      {"2147483647", true, G_MAXINT32},
      {"-2147483648", true, G_MININT32},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1a", false, 0},
      {"0x10", false, 0},
      {"1.0", false, 0},
      {"--1", false, 0},
      {"+-1", false, 0},
      {nullptr, false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.str ? c.str : "(null)");
    // Cleared for each case, so that an error from one string cannot leak into the next.
    gint32 error = 0;
    gint32 v = string_to_gint(c.str, &error);
    EXPECT_EQ(error == 0, c.ok);
    EXPECT_EQ(v, c.value);
  }
  // A NULL error pointer is allowed.
  EXPECT_EQ(string_to_gint("x", nullptr), 0);
  EXPECT_EQ(string_to_gint("12", nullptr), 12);
}

}  // namespace
