/*
 * Serves requests by advancing an offset through the current chunk of a linked list. The pool
 * hands each request to its tail chunk, which serves it or links a new chunk after itself. The
 * chunk that served becomes the tail, so space left in earlier chunks is not used again.
 */
#include "PDB/cMemoryPool.h"

#include <cstdio>

cMemoryChunk::cMemoryChunk(unsigned long capacity)
    : mCapacity(capacity), mUsed(0), mMemory(new char[capacity]), mNext(nullptr) {}

cMemoryChunk::~cMemoryChunk() { delete[] mMemory; }

cMemoryChunk* cMemoryChunk::alloc(unsigned long size, void*& out) {
    if (size > mCapacity) {
        std::fprintf(stderr, "memory requested higher than chunk size of our pool!!!\n");
        std::fflush(stderr);
        if (mUsed == 0) {
            delete[] mMemory;
            mMemory = new char[size];
            mCapacity = size;
            mUsed = size;
            out = mMemory;
            return this;
        }
    } else if (mCapacity - mUsed >= size) {
        // With a capacity of 100 and 90 used, 10 bytes still fit here; 11 go to a new chunk.
        out = mMemory + mUsed;
        mUsed += size;
        return this;
    }
    // A chunk that served an oversize request sets the size of the next.
    cMemoryChunk* chunk = new cMemoryChunk(size > mCapacity ? size : mCapacity);
    chunk->mUsed = size;
    chunk->mNext = mNext;
    mNext = chunk;
    out = chunk->mMemory;
    return chunk;
}

cMemoryPool::cMemoryPool(unsigned long chunkSize)
    : mHead(new cMemoryChunk(chunkSize)), mTail(mHead) {}

cMemoryPool::~cMemoryPool() {
    while (mHead) {
        cMemoryChunk* next = mHead->mNext;
        delete mHead;
        mHead = next;
    }
}

void* cMemoryPool::alloc(unsigned long size) {
    void* out = nullptr;
    mTail = mTail->alloc(size, out);
    return out;
}

void cMemoryPool::dealloc(void*) {}
