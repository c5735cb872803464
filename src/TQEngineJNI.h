#pragma once

// The editor interface's error capture. Every failure the engine catches and
// carries on from (a script call that failed, an error escaping an editor
// entry point) is handed to the editor here; the game executable queues it
// the same way, where only the log shows it.

// Queues a copy of the text on the error queue the editor polls.
void TQEngineJNI_addError(const char* text);

// One row of an option table: how an enumeration's word reads as a value.
struct TQJNIOptions {
    const char* name;
    int value;
};

// The value of the first of the `count` rows whose name equals `word` byte
// for byte; 0 when none does (or the word is null).
int parseOptions(const TQJNIOptions* options, int count, const char* word);

// A cursor over a comma-separated text (not owned). Each field is a token:
// "a,,b" gives "a", "" and "b"; a leading comma gives an empty first token,
// a trailing one no empty last token. A null text has no tokens.
class TQJNITokenizer {
public:
    explicit TQJNITokenizer(const char* text) : m_text(text), m_position(0) {}

    // False, leaving dst as it was, once the text is used up. Otherwise the
    // next field, cut to size - 1 characters and terminated, goes to dst
    // and the cursor moves past it and its comma.
    bool next(char* dst, int size);

private:
    const char* m_text;
    int m_position;
};
