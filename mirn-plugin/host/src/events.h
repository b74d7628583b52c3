/* The timed input events of mirn-play: one event per line, "at <step> <verb> <args>", read from
 * a small text file and replayed before the engine step that follows <step> steps of play. */
#ifndef MIRN_PLAY_EVENTS_H
#define MIRN_PLAY_EVENTS_H

#include <stddef.h>
#include <stdint.h>

/* The largest step an event may name: about 19 days of play at 60 steps per second. */
#define HOST_MAX_STEP 100000000u

typedef enum HostVerb {
  VERB_PRESS,       /* press KEY: a handheld key goes down */
  VERB_RELEASE,     /* release KEY */
  VERB_KEY,         /* key KEY: down and up before the next step */
  VERB_TAP,         /* tap [top|bottom|frame] X Y: a touch down and up at one point */
  VERB_TOUCH,       /* touch down|move|up|cancel [top|bottom|frame] X Y */
  VERB_COMMAND,     /* command N [VALUE] */
  VERB_OPTION,      /* option KEY [VALUE...] */
  VERB_LIFECYCLE,   /* lifecycle N|NAME */
  VERB_TEXT,        /* text WORDS...: soft-keyboard text */
  VERB_WHEEL,       /* wheel AMOUNT */
  VERB_INPUT,       /* input KIND CODE VALUE [X Y [AMOUNT]]: one raw input record */
  VERB_VIEWPORT,    /* viewport W H */
  VERB_AUTO,        /* auto on|off: the host's fast-forward driver (the engine's auto mode) */
  VERB_READ,        /* read on|off: the host's reading driver */
  VERB_RELEASE_ALL, /* release-all: the engine forgets every held key and touch */
  VERB_QUIT         /* quit: the run ends here */
} HostVerb;

/* Where the coordinates of tap and touch lie. */
typedef enum HostScreen { SCREEN_BOTTOM, SCREEN_TOP, SCREEN_FRAME } HostScreen;

typedef struct HostEvent {
  uint32_t step; /* engine steps played before the event is sent */
  unsigned line; /* line of the event script, for messages */
  HostVerb verb;
  int32_t code;  /* key (gamepad button number), command, touch action, input kind, lifecycle */
  int32_t value; /* command value, input value, auto or read on (1) or off (0) */
  int32_t input_code; /* input: the record's code */
  HostScreen screen;
  float x, y, amount;
  char* key;  /* option: the key; text: the text */
  char* text; /* option: the value */
} HostEvent;

typedef struct EventList {
  HostEvent* items; /* sorted by step; events of one step keep their order in the file */
  size_t count;
  size_t cap;
} EventList;

/* Parses one line. Returns 1 and fills *out for an event, 0 for a blank or comment line (#), -1
 * for a line it cannot read, with the reason in err (without the line number). */
int parse_event_line(const char* line, unsigned line_no, HostEvent* out, char* err, size_t cap);

/* Parses a whole script (lines end at LF; a CR before it is dropped) into list, which must be
 * empty. Returns 0, or -1 with "line N: reason" in err; the list is then emptied. */
int parse_event_script(const char* text, EventList* list, char* err, size_t cap);

/* Reads and parses the file at path; -1 with the reason in err when it cannot be read or parsed. */
int load_event_script(const char* path, EventList* list, char* err, size_t cap);

void free_event(HostEvent* ev);
void free_events(EventList* list);

/* The engine's gamepad button number of a handheld key name (a, b, x, y, l, r, start, select,
 * up, down, left, right; any case), or -1. */
int key_code_of(const char* name);
/* The name of a key code of key_code_of, in lower case ("?" for another number). */
const char* key_name_of(int code);

#endif /* MIRN_PLAY_EVENTS_H */
