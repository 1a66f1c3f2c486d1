// The findings of oblimaru-check for the bytes about to be written, from its
// library: the same table, the same reading as the run's.
#pragma once

#include "edit/edit_session.h"

namespace oblimaru {

// The checker over a file's bytes alone: what the text says. What the system
// says of the file (who may write it, a lock held) is the checker's to tell.
// The words are the table's Japanese ones when `japanese`; a text that names
// the file names it as `fileName` (the name as the user gave it) is shown.
std::vector<EditFinding> checkerFindings(const Bytes& bytes, const std::string& fileName,
                                         bool japanese);

}  // namespace oblimaru
