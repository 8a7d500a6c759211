/*
 * Exercises a pool that serves memory by advancing an offset inside a chunk and links a further
 * chunk once the current one is full. The tests read the chunk list directly, so they fix its
 * layout and counters as well as the returned pointers.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "PDB/cMemoryPool.h"

TEST(cMemoryPool, BumpsWithinAChunkThenChainsNewChunks) {
    cMemoryPool pool(64);
    char* a = static_cast<char*>(pool.alloc(24));
    char* b = static_cast<char*>(pool.alloc(40));
    EXPECT_EQ(b, a + 24);
    EXPECT_EQ(pool.mHead->mUsed, 64u);
    // 24 + 40 bytes fill the 64-byte chunk exactly, so even 8 more bytes must come from a new one.
    char* c = static_cast<char*>(pool.alloc(8));
    EXPECT_NE(pool.mTail, pool.mHead);
    EXPECT_EQ(pool.mHead->mNext, pool.mTail);
    EXPECT_EQ(pool.mTail->mCapacity, 64u);
    EXPECT_EQ(c, pool.mTail->mMemory);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(c) % 8, 0u);
    pool.dealloc(a);  // nothing to do
    EXPECT_EQ(pool.mHead->mUsed, 64u);
}

TEST(cMemoryPool, OversizeRequests) {
    const unsigned long MiB = 1048576;
    cMemoryPool pool(MiB);
    testing::internal::CaptureStderr();
    void* big = pool.alloc(2 * MiB);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "memory requested higher than chunk size of our pool!!!\n");
    EXPECT_EQ(pool.mHead, pool.mTail);  // the empty chunk was replaced
    EXPECT_EQ(pool.mHead->mCapacity, 2 * MiB);
    EXPECT_EQ(big, pool.mHead->mMemory);
    // The big request filled the head, so this opens another chunk. Its capacity is 2 MiB, not the
    // 1 MiB passed to the constructor: an oversize request also raises the size of later chunks.
    pool.alloc(56);
    EXPECT_EQ(pool.mTail->mCapacity, 2 * MiB);
    EXPECT_EQ(pool.mTail->mUsed, 56u);

    // Oversize on a chunk in use opens a chunk of exactly that size.
    testing::internal::CaptureStderr();
    void* huge = pool.alloc(3 * MiB);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(pool.mTail->mCapacity, 3 * MiB);
    EXPECT_EQ(pool.mTail->mUsed, 3 * MiB);
    EXPECT_EQ(huge, pool.mTail->mMemory);
    EXPECT_EQ(pool.mHead->mNext->mNext, pool.mTail);
}

TEST(cMemoryPool, ChunkAllocReportsTheServingChunk) {
    cMemoryChunk chunk(16);
    void* out = nullptr;
    EXPECT_EQ(chunk.alloc(16, out), &chunk);
    EXPECT_EQ(out, chunk.mMemory);
    cMemoryChunk* next = chunk.alloc(8, out);
    EXPECT_EQ(next, chunk.mNext);
    EXPECT_EQ(out, next->mMemory);
    delete next;  // chunks do not own their successors
}
