// Message queues and trace.
#include "common/queue.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Keeps bounded queues of fixed-size elements in one flat byte buffer, counted by two POSIX
// semaphores: sem_empty counts free slots and sem_occupy counts filled slots not yet taken. A put
// claims a free slot without blocking, copies into the slot at front and posts sem_occupy. A take
// copies from the slot at rear, but the slot goes back to sem_empty only when the caller then
// calls free_queue, so each successful get_try_queue needs one free_queue. Puts move only front
// and takes move only rear.
queue_t us_queue[US_QUEUE_COUNT];

// Calling this on a ready queue destroys its semaphores and zeroes the buffer, so any queued
// elements are lost; for example, 16-byte elements with 8 slots give a 128-byte buffer.
int init_queue(queue_t* q, int queue_size, int max_queue)
{
    if (!q || queue_size <= 0 || max_queue <= 0) return -1;
    if (q->ready) {
        sem_destroy(&q->sem_empty);
        sem_destroy(&q->sem_occupy);
    }
    q->queue.assign(static_cast<std::size_t>(queue_size) * static_cast<std::size_t>(max_queue), 0);
    q->queue_size = queue_size;
    q->max_queue = max_queue;
    q->front = 0;
    q->rear = 0;
    sem_init(&q->sem_empty, 0, static_cast<unsigned>(max_queue));
    sem_init(&q->sem_occupy, 0, 0);
    q->ready = true;
    return 1;
}

int put_queue(queue_t* q, const void* buf, int size)
{
    if (!q || !q->ready || !buf || size <= 0) return -1;
    // A full queue gives -1 at once instead of waiting.
    if (sem_trywait(&q->sem_empty) != 0) return -1;
    // Longer input is cut to the element size; shorter input leaves the rest of the slot as it
    // was.
    const int n = size < q->queue_size ? size : q->queue_size;
    std::memcpy(q->queue.data() + static_cast<std::size_t>(q->front) * q->queue_size, buf, static_cast<std::size_t>(n));
    q->front = (q->front + 1) % q->max_queue;
    sem_post(&q->sem_occupy);
    return n;
}

int get_try_queue(queue_t* q, void* buf, int size)
{
    if (!q || !q->ready || !buf || size <= 0) return -1;
    // An empty queue gives 0, which is distinct from the -1 for bad arguments.
    if (sem_trywait(&q->sem_occupy) != 0) return 0;
    const int n = size < q->queue_size ? size : q->queue_size;
    std::memcpy(buf, q->queue.data() + static_cast<std::size_t>(q->rear) * q->queue_size, static_cast<std::size_t>(n));
    q->rear = (q->rear + 1) % q->max_queue;
    return n;  // the slot stays taken until free_queue
}

int free_queue(queue_t* q)
{
    if (!q || !q->ready) return -1;
    sem_post(&q->sem_empty);
    return 1;
}

int flush_queue(queue_t* q)
{
    if (!q || !q->ready) return -1;
    uint8_t element[4];
    while (get_try_queue(q, element, sizeof element) > 0) free_queue(q);
    q->rear = 0;
    q->front = 0;
    std::fill(q->queue.begin(), q->queue.end(), uint8_t{0});
    return 1;
}

void trace(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fputs(text, stdout);
}
