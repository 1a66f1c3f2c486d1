// The snapshot store: the run's reading and rewrite over bytes already read,
// with a preview store over it keeping the writes.
#include "envfile/store/snapshot_store.h"

#include <gtest/gtest.h>

#include "envfile/environment_file.h"
#include "envfile/field_reader.h"
#include "envfile/store/preview_store.h"
#include "errortrap/error_number.h"
#include "errortrap/run_error.h"

namespace oblimaru {
namespace {

TEST(SnapshotStore, ServesItsBytesAtItsNameAndRefusesEveryWrite) {
  // 26 bytes: the first line takes offsets 0 to 11, the second 12 to 15 and the third 16 to 25.
  // The ranges below depend on this layout.
  const Bytes bytes = "1995-03-04\r\n07\r\n*,echo a\r\n";
  SnapshotStore snapshot("daily.env", bytes);
  EXPECT_EQ(snapshot.open("other.env").status, OpenStatus::Failed);
  EXPECT_FALSE(snapshot.identityOf("other.env"));

  OpenAttempt opened = snapshot.open("daily.env");
  ASSERT_EQ(opened.status, OpenStatus::Opened);
  EXPECT_EQ(snapshot.identityOf("daily.env"), opened.file->identity());
  EXPECT_EQ(opened.file->identity().size, bytes.size());
  EXPECT_EQ(opened.file->readRange(12, 16), "07\r\n");
  EXPECT_EQ(opened.file->readRange(20, 999), "ho a\r\n");
  // The start is cut to 26 and the end raised to meet it, so reversed bounds give nothing instead
  // of a wrapped length.
  EXPECT_EQ(opened.file->readRange(999, 5), "");
  char buffer[4];
  ASSERT_EQ(opened.file->source().read(buffer), 4u);
  opened.file->rewind();
  // Without the rewind this read would go on with "-03-".
  ASSERT_EQ(opened.file->source().read(buffer), 4u);
  EXPECT_EQ(Bytes(buffer, 4), "1995");

  try {
    snapshot.writeInPlace(*opened.file, "x");
    // Reached only if the write returns, a case the catch below would not notice.
    ADD_FAILURE() << "a write went through";
  } catch (const RunError& error) {
    EXPECT_EQ(error.number(), kErrWriteProtected);
  }
  // The name is one the store does not hold: creation is refused without looking at it.
  EXPECT_THROW(snapshot.createAbsent("new.env", "x"), RunError);
}

TEST(SnapshotStore, UnderAPreviewStoreTheRunRecordsTheDayWithoutWriting) {
  const Bytes bytes = "1995-03-04\r\n07\r\n*,echo a\r\n";
  SnapshotStore snapshot("daily.env", bytes);
  PreviewStore preview(snapshot);
  EnvironmentFile file("daily.env", preview);
  ASSERT_TRUE(file.open());
  const WholeReading reading = readWhole(file.reader());
  file.closeAll();
  file.rewrite("1995-03-05", "07", reading.entries);
  ASSERT_EQ(preview.writes().size(), 1u);
  EXPECT_EQ(preview.writes()[0].kind, PreviewStore::Write::Kind::Replace);
  // Only the first line differs from the snapshot; the rest comes back as it was read.
  EXPECT_EQ(preview.writes()[0].content, "1995-03-05\r\n07\r\n*,echo a\r\n");
  // The snapshot views this very string, not a copy of it.
  EXPECT_EQ(bytes, "1995-03-04\r\n07\r\n*,echo a\r\n");
}

}  // namespace
}  // namespace oblimaru
