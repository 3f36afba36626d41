// The program's resource tables (strings, menu, accelerators, dialog templates, version),
// read from the compiled-in files of res/.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace Resources {

// String-table entry; empty when the number is unknown.
QString string(int id);
// Menu `id`: an array of popups, each { "popup": text, "items": [{ "text", "command" } |
// { "separator": true }] }.
QJsonArray menu(int id);
// Accelerator table `id`: an array of { "key": portable key text, "command": id }.
QJsonArray accelerators(int id);
// Dialog template `id` as written in dialogs.json; empty when unknown.
QJsonObject dialog(int id);
QJsonObject versionInfo();
QJsonObject settings();

// The framework-style title, filter and type fields of a document string.
QString documentStringField(int id, int field);

} // namespace Resources

// Well-known string numbers.
enum StringId
{
    IDS_OLE_INIT_FAILED = 100,
    IDS_SOCKETS_INIT_FAILED = 104,
    IDR_MAINFRAME = 128,
    AFX_IDS_APP_TITLE = 57344,
    AFX_IDS_IDLEMESSAGE = 57345,
    AFX_IDP_FAILED_MEMORY_ALLOC = 61704,
    AFX_IDP_PARSE_INT_RANGE = 61714,
    IDS_SAVE_FAILED = 32770,
    IDS_LOAD_FAILED = 32771,
    IDS_CANNOT_OPEN = 32772,
    IDS_PRINT_FAILED = 32774,
    // What long work shows while it runs.
    IDS_SAVING = 32790,
    IDS_OPENING = 32791,
    IDS_WORKING = 32792,
    IDS_CANCELLING = 32793,
    IDS_CANCEL = 32794,
};
