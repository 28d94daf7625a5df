// The run's metrics for monitoring, in the Prometheus text exposition
// format, for node_exporter's textfile collector: per database and table the
// rows copied and deleted, whether rows were left, the duration, an outcome
// gauge and the time of its last successful archive; per run its start and
// end times. Every series carries the label server="host:port" (the
// section's host and port as written), so that instances archiving
// different servers can share one textfile folder, each with a file of its
// own, without a series of one colliding with one of another.
//
// A table that did not succeed this run keeps the last-success time of the
// file the previous run wrote, or 0 when it never succeeded, so that "no
// success for 26 h" is one rule.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "archive/outcome.h"
#include "archive/run_context.h"

namespace archive {

// (database, table) -> Unix time in seconds.
using LastSuccess = std::map<std::pair<std::string, std::string>, double>;

// A label value escaped for the exposition format: backslash, double quote
// and line feed as \\, \" and \n.
std::string escapeLabelValue(std::string_view value);

// The db_archiver_last_success_timestamp_seconds samples of a metrics file's
// text for `server`: those with its server label, and those without one (a
// file written before the label existed). Lines it cannot read are passed
// over.
LastSuccess readLastSuccess(std::string_view text, std::string_view server);

// The whole file for `run` on `server` (its label value, "host:port");
// `previous` supplies the last success of the tables that did not succeed
// now.
std::string metricsText(const RunOutcome& run, const LastSuccess& previous, std::string_view server);

// Replaces `path` by `text` atomically: written to a new temporary beside it
// (made with mkstemp, so a link planted there cannot redirect the write),
// flushed to disk, renamed over it. The error names the step and the
// system's cause.
base::Status replaceFile(const std::string& path, std::string_view text);

// The text of the metrics file a run wrote before, when `path` is a regular
// file, and at most its first kMaxPreviousMetricsBytes; "" for anything else
// (missing, a FIFO, a device, a folder), which never blocks.
inline constexpr size_t kMaxPreviousMetricsBytes = 1 << 20;
std::string readPreviousMetrics(const std::string& path);

// Writes the metrics of `run` on `server` to `path`, keeping the previous
// file's last-success times. A file that cannot be written is reported in
// one line on standard output; it never fails the run.
void writeMetrics(const RunOutcome& run, const std::string& path, std::string_view server);

// The server label of a section: its host and port as written, "host:port".
std::string serverLabel(const ::config::ConnectInfo& info);

// writeMetrics to the metrics_file of the section `context` selected, when
// it names one, with that section's server label.
void publishMetrics(const RunContext& context, const RunOutcome& run);

}  // namespace archive
