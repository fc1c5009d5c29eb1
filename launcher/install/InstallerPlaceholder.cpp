// The installer library grows file by file; this keeps it non-empty until then.
namespace kestrelyn_install_detail {
int libraryVersion() { return 1; }
}
