// Bounded queue of fixed-size elements with a two-phase take, and the trace print.
#pragma once
#include <semaphore.h>

#include <cstdint>
#include <vector>

struct queue_t {
    sem_t sem_empty{};    // free slots
    sem_t sem_occupy{};   // filled slots not yet taken
    std::vector<uint8_t> queue;
    int queue_size = 0;   // element size in bytes
    int max_queue = 0;    // number of slots
    int front = 0;        // slot the next put writes
    int rear = 0;         // slot the next take reads
    bool ready = false;
};

inline constexpr int US_QUEUE_COUNT = 6;
extern queue_t us_queue[US_QUEUE_COUNT];

int init_queue(queue_t* q, int queue_size, int max_queue);
int put_queue(queue_t* q, const void* buf, int size);
int get_try_queue(queue_t* q, void* buf, int size);
int free_queue(queue_t* q);
int flush_queue(queue_t* q);

// printf-style diagnostics to standard output, at most 1023 characters.
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
