// The Windows event log of the platform layer: event sources and their
// reports, written to a sink.
//
// Under a platform root every event is appended to <root>/eventlog.log
// (created 0600) as one line of seven fields separated by a tab:
//
//   time  source  type  category  id  text  data
//
//   time      UTC, "YYYY-MM-DDTHH:MM:SS.mmmZ"
//   source    the event source the handle was opened with
//   type      "success", "error", "warning", "information",
//             "audit-success" or "audit-failure"
//   category  decimal
//   id        the full 32-bit event id, decimal
//   text      the insertion strings in order, joined by a line feed
//   data      the raw data as lowercase hexadecimal, two digits a byte
//             (empty when there is none)
//
// Source and text are UTF-8, with the backslash written "\\", tab "\t",
// line feed "\n", carriage return "\r" and every other byte below 0x20 or
// 0x7F as "\xHH", so that a field never holds a tab and a line never a line
// feed.  A line is written under a lock on the file, so the lines of
// concurrent reporters (threads or processes) never mix.
//
// Without a platform root the sink is syslog: one datagram to /dev/log,
// facility user, priority from the type (error: err, warning and
// audit-failure: warning, information: info, success and audit-success:
// notice), identity the event source:
//
//   <PRI>source[pid]: event <id>, <type>, category <category>: <text>
//
// followed by " data: <hex>" when there is data, escaped as above and cut
// at 8 KiB.  The event text is always data of the message, never a format.
// The socket is opened (close-on-exec) by the first OpenEventLogW or
// RegisterEventSourceW of the process and kept.
//
// Opening a source, reporting and closing allocate no memory, so a crash
// handler can report.  Event-log handles are slots of a fixed table of 64
// sources (a 65th open source fails with 4) and are not kernel handles:
// CloseHandle does not know them.  A source name is kept up to 255 bytes
// of UTF-8.
#pragma once

#include "win/base.h"

typedef void* PSID;

// Event types.
#define EVENTLOG_SUCCESS 0x0000u
#define EVENTLOG_ERROR_TYPE 0x0001u
#define EVENTLOG_WARNING_TYPE 0x0002u
#define EVENTLOG_INFORMATION_TYPE 0x0004u
#define EVENTLOG_AUDIT_SUCCESS 0x0008u
#define EVENTLOG_AUDIT_FAILURE 0x0010u

extern "C" {

// Open an event source of the local machine; both calls give the same kind
// of handle, and ReportEventW accepts either.  lpUNCServerName must be null
// or empty (a remote machine is 50); a null or empty source is 87.  Returns
// null with the last error set on failure.
HANDLE OpenEventLogW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName);
HANDLE RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName);

// Close a handle of either call.  An unknown or closed handle gives FALSE
// with last error 6.
BOOL CloseEventLog(HANDLE hEventLog);
BOOL DeregisterEventSource(HANDLE hEventLog);

// Writes one event to the sink.  lpUserSid is ignored.  FALSE with the last
// error set: 6 for an unknown handle; 87 for an unknown type, a null
// lpStrings with wNumStrings > 0 or a null string in it, or null lpRawData
// with dwDataSize > 0; the sink's failure otherwise (the errno of the open,
// write or send, mapped).  The handle may be used from several threads.
BOOL ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid,
                  WORD wNumStrings, DWORD dwDataSize, LPCWSTR* lpStrings, LPVOID lpRawData);

}  // extern "C"
