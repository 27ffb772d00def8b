import QtQuick
import QtQuick.Dialogs
import Velmok

// Shows the program's file dialogs (asked for by QuickFileDialogs) one at a
// time and hands each answer back: the chosen file, or nothing on cancel.
Item {
    id: root

    property var queue: []
    property int current: -1

    function next() {
        if (current >= 0 || queue.length === 0)
            return;
        const request = queue.shift();
        current = request.id;
        dialog.title = request.title;
        dialog.fileMode = request.save ? FileDialog.SaveFile : FileDialog.OpenFile;
        // The toolkit's own dialog labels its button "Open" in both modes.
        dialog.acceptLabel = request.save ? L10n.t.save : "";
        dialog.rejectLabel = L10n.t.cancel;
        dialog.nameFilters = request.filters;
        const suggested = request.suggestedFile.toString();
        if (request.save && suggested !== "") {
            dialog.currentFolder = suggested.substring(0, suggested.lastIndexOf("/"));
            dialog.selectedFile = request.suggestedFile;
        } else if (request.folder.toString() !== "") {
            dialog.currentFolder = request.folder;
        }
        dialog.open();
        if (request.save && suggested !== "")
            dialog.selectedFile = request.suggestedFile;
    }

    function finish(file) {
        const id = current;
        current = -1;
        QuickFileDialogs.answer(id, file);
        next();
    }

    Component.onCompleted: QuickFileDialogs.attachHost()
    Component.onDestruction: QuickFileDialogs.detachHost()

    Connections {
        target: QuickFileDialogs
        function onOpenRequested(requestId, folder, nameFilters) {
            root.queue.push({ id: requestId, save: false, title: "", filters: nameFilters, suggestedFile: "", folder: folder });
            root.next();
        }
        function onSaveRequested(requestId, title, suggestedFile, nameFilters) {
            root.queue.push({ id: requestId, save: true, title: title, filters: nameFilters, suggestedFile: suggestedFile, folder: "" });
            root.next();
        }
    }

    FileDialog {
        id: dialog

        onAccepted: root.finish(selectedFile)
        onRejected: root.finish("")
    }
}
