/*
 * Words one finding as an English sentence: the path leads, the kind picks the rest, and the name
 * is used for every kind but Others.
 */
#include "envfile/file_writers.h"

namespace oblimaru {

std::string otherWriterReason(const OtherWriter& writer) {
  switch (writer.kind) {
    case OtherWriter::Kind::Owner:
      return writer.path + " is owned by the user " + writer.name;
    case OtherWriter::Kind::Others:
      return writer.path + " is writable by others";
    case OtherWriter::Kind::Group:
      return writer.path + " is writable by the group " + writer.name;
    case OtherWriter::Kind::AclUser:
      return writer.path + " is writable by the user " + writer.name + " (ACL)";
    case OtherWriter::Kind::AclGroup:
      return writer.path + " is writable by the group " + writer.name + " (ACL)";
  }
  // Reached only when `kind` holds no listed value; without a default, compilers can warn about an
  // unhandled new kind.
  return writer.path;
}

}  // namespace oblimaru
