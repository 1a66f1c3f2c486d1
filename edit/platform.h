// What oblimaru-edit asks of the platform: the user's editor on a private
// temporary file, the terminal to talk and ask on, the wait for a lock, the
// file read without its lock and created for its owner alone.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "edit/edit_session.h"
#include "edit/store_target.h"

namespace oblimaru::edit {

// The editor the user chose, as crontab -e chooses it: $VISUAL, else
// $EDITOR, else sensible-editor where it is installed, else vi. The value is
// a command line for /bin/sh, given the temporary file's name after it.
// The temporary file is refused unless it is a regular file; its size is
// bounded.
std::unique_ptr<TextEditor> systemEditor(const std::string& fileName, const EditMessages& messages);

// Whether the messages are the Japanese ones: the locale's language, decided
// as oblimaru-check decides it.
bool japaneseMessages();

// Messages on standard error; questions when standard input and standard
// error are a terminal, answered by a line on standard input.
std::unique_ptr<EditUser> terminalUser();

// The store target's platform: the checker's unlocked read, a creation with
// no permission for group and others, and a pause that Ctrl-C ends.
StoreTargetPlatform storeTargetPlatform();

// The character set of the editor's text: the locale's, except that the C
// locale's ASCII is taken as UTF-8 (no Japanese text could be edited there).
std::string editorCharset();

// UTF-8 text (the message tables') in the editor's character set; a
// character the set lacks is one '?'.
std::string utf8ToEditorCharset(std::string_view utf8);

// Text on standard output, as it stands.
void writeOut(std::string_view text);

}  // namespace oblimaru::edit
