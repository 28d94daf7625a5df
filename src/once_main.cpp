// db-archiver-once: runs the daily job body once, now, from the working
// directory's db_config.yml, and exits 0. For catching up a missed day and
// for trying a configuration. Failures are fatal stops, as in the daemon.
#include "archive/run_job.h"

int main() {
  archive::runArchiveJob();
  return 0;
}
