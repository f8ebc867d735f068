/* A C11 host that sees only the installed orvex/orvex_c.h: it plays the last
 * second of the manifest given on the command line to its end, with every
 * report arriving through the callback table. */
#define _POSIX_C_SOURCE 200809L /* clock_gettime, under a strict -std=c11 */

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "orvex/orvex_c.h"

/* Shared between main and the player's callbacks, which get it as user_data. The mutex guards all
   the counters and flags, and cond is signalled for the changes that wait_for can wait on. */
struct events {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int prepared; /* 0 waiting, 1 ok, -1 failed */
  int playing;
  int eos;
  int errors;
};

static void on_prepared(bool ok, void* user_data) {
  struct events* e = user_data;
  pthread_mutex_lock(&e->mutex);
  /* Failure is stored as -1, not 0, so that it also ends the wait; main then sees a value other
     than 1 and gives up at once instead of running into the timeout. */
  e->prepared = ok ? 1 : -1;
  pthread_cond_broadcast(&e->cond);
  pthread_mutex_unlock(&e->mutex);
}

static void on_playing(void* user_data) {
  struct events* e = user_data;
  pthread_mutex_lock(&e->mutex);
  /* No broadcast here, because nothing waits for playing; main reads the count once at the end. */
  ++e->playing;
  pthread_mutex_unlock(&e->mutex);
}

static void on_eos(void* user_data) {
  struct events* e = user_data;
  pthread_mutex_lock(&e->mutex);
  e->eos = 1;
  pthread_cond_broadcast(&e->cond);
  pthread_mutex_unlock(&e->mutex);
}

static void on_error(const orvex_error* error, void* user_data) {
  struct events* e = user_data;
  fprintf(stderr, "c host: error %d %s\n", error->code, error->message ? error->message : "");
  pthread_mutex_lock(&e->mutex);
  ++e->errors;
  pthread_cond_broadcast(&e->cond);
  pthread_mutex_unlock(&e->mutex);
}

/* Waits until *flag is non-zero or an error came; a bound so a broken
 * install fails instead of hanging the test command. */
static int wait_for(struct events* e, const int* flag, int seconds) {
  struct timespec deadline;
  /* pthread_cond_timedwait takes an absolute time, and a condition variable with default
     attributes measures it on CLOCK_REALTIME, so the deadline must come from the same clock. */
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += seconds;
  pthread_mutex_lock(&e->mutex);
  int rc = 0;
  /* The loop rechecks the state after each wakeup, since wakeups can be spurious or meant for
     another change. A timeout makes rc non-zero and ends it, and the flag is then returned as it
     stands, usually 0. */
  while (*flag == 0 && e->errors == 0 && rc == 0) {
    rc = pthread_cond_timedwait(&e->cond, &e->mutex, &deadline);
  }
  const int value = *flag;
  pthread_mutex_unlock(&e->mutex);
  return value;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s MANIFEST_URI\n", argv[0]);
    return 2;
  }
  if (strcmp(orvex_version(), ORVEX_VERSION_STRING) != 0) {
    fprintf(stderr, "c host: library %s, headers %s\n", orvex_version(), ORVEX_VERSION_STRING);
    return 1;
  }
  struct events e = {.prepared = 0};
  pthread_mutex_init(&e.mutex, NULL);
  pthread_cond_init(&e.cond, NULL);
  orvex_player* player = orvex_player_create(ORVEX_PLAYER_DASH);
  if (!player) {
    fprintf(stderr, "c host: no player\n");
    return 1;
  }
  orvex_callbacks callbacks = {0};
  callbacks.on_prepared = on_prepared;
  callbacks.on_playing = on_playing;
  callbacks.on_eos = on_eos;
  callbacks.on_error = on_error;
  /* The struct size goes along with the table, and &e becomes the user_data of the callbacks, so e
     has to outlive the player. */
  orvex_player_set_callbacks(player, &callbacks, sizeof callbacks, &e);

  /* The && chain stops at the first failure. The seek comes before the prepare, so the position is
     requested before playback is set up. */
  int ok = orvex_player_open(player, argv[1]) && orvex_player_seek(player, 14000) &&
           orvex_player_prepare_async(player) && wait_for(&e, &e.prepared, 60) == 1;
  size_t tracks = 0;
  orvex_track_list* list = ok ? orvex_player_get_track_info(player) : NULL;
  if (list) {
    tracks = list->count;
    for (size_t i = 0; i < list->count; ++i) {
      printf("c host: track %d %s %s\n", list->tracks[i].index, list->tracks[i].mimetype,
             list->tracks[i].active ? "active" : "");
    }
    orvex_track_list_free(list);
  }
  int64_t duration = 0;
  /* The state is checked between prepare and start, while the player should still be ready and not
     yet playing. */
  ok = ok && tracks > 0 && orvex_player_get_duration(player, &duration) && duration > 0 &&
       orvex_player_get_state(player) == ORVEX_STATE_READY && orvex_player_start(player) &&
       wait_for(&e, &e.eos, 60) == 1;
  orvex_memento memento;
  ok = ok && orvex_player_get_memento(player, &memento) && !memento.is_live;
  /* Shutdown runs on failure too, and the player is destroyed while e is still in scope. */
  orvex_player_stop(player);
  orvex_player_close(player);
  orvex_player_destroy(player);
  pthread_mutex_lock(&e.mutex);
  const int playing = e.playing, errors = e.errors;
  pthread_mutex_unlock(&e.mutex);
  /* The error count needs its own test: wait_for returns the flag even if an error was also
     reported, so ok alone could hide one. */
  if (!ok || playing < 1 || errors != 0) {
    fprintf(stderr, "c host: cannot play %s (playing %d, errors %d)\n", argv[1], playing, errors);
    return 1;
  }
  printf("c host: played to the end of %lld ms, %zu tracks\n", (long long)duration, tracks);
  return 0;
}
