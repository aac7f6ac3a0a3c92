// Batch jobs: one XML file holds settings (read as a settings file) and, inside
// its root, <process> sections whose file* and folder* tags name what to scan.
// Every file named or found is scanned and its results go into one XML or CSV
// output file (results.h).
//
// A job never changes the process's working folder: other threads' relative
// paths must not move under them. It keeps a folder of its own instead, which
// starts as the working folder and becomes each folder entry it enters, so that
// later relative entries of the same job (a second folder, a file) are looked up
// from there, as they would be after a change of directory. An entry that is not
// found there is looked up in the job file's folder.
//
// Paths are held in 260 bytes: an entry whose path (as given, from the job's
// folder or joined to the job file's folder) does not fit is never cut to name
// another file; it is written with Error -1 and the job goes on.
#pragma once

#include <cstdio>

struct BarcodeState;

// Runs the job file jobPath into outputPath (CSV when it ends in ".csv", any
// case, else XML). The session's options blocks are kept: the job's first
// <Properties> block updates the current one, later ones are appended; the
// first block is current again at the end. 1 when the job ran and its output
// was written whole; 0 when a file cannot be opened, the output is the job file
// itself (refused before anything is written), the settings or a tag's value
// cannot be read, or a write or the close of the output fails. Messages unless
// silent. lastCount (may be null) receives the scan result of the last file
// entry (a count, or a negative error); it is left alone when there was none.
int _qv_process_xml(BarcodeState *session, const char *jobPath, const char *outputPath, int silent,
                    int *lastCount = nullptr);

// The job part of a job file already open (read from its start): skips to the
// root element, writes the output's start, runs every <process> section and
// writes the output's end. jobFolder: the folder relative entries are also
// looked up in, or null. 1, or 0 as above.
int _qv_process_xml_job(const char *jobFolder, FILE *job, BarcodeState *session, FILE *output, int silent, int csv,
                        int *lastCount);
