import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// The chosen iPad application in labelled rows: name, version, identifier, signature and
// when it was last checked. Shared by the native ready view and the settings sheet.
Rectangle {
    id: root
    required property QtObject model
    // The ready view names a missing version; the settings sheet leaves the row out.
    property bool showsMissingVersion: false
    property bool showsIdentifier: true
    readonly property var descriptor: model.nativeIPadDescriptor

    visible: descriptor !== undefined && descriptor !== null
    width: parent ? parent.width : 0
    implicitHeight: rows.implicitHeight + 2 * LauncherTheme.spacing.medium
    height: implicitHeight
    radius: LauncherTheme.metric.controlRadius
    color: LauncherTheme.colorToken.raisedControl

    component DetailRow: Row {
        id: detailRow
        property string label
        property string value
        width: parent ? parent.width : 0
        spacing: LauncherTheme.spacing.small
        Text {
            width: 110
            text: detailRow.label
            font.family: "monospace"
            font.pixelSize: 11
            color: LauncherTheme.colorToken.textTertiary
        }
        Text {
            width: detailRow.width - 110 - detailRow.spacing
            text: detailRow.value
            font.family: "monospace"
            font.pixelSize: 11
            color: LauncherTheme.colorToken.textPrimary
            elide: Text.ElideMiddle
        }
    }

    Column {
        id: rows
        x: LauncherTheme.spacing.medium
        y: LauncherTheme.spacing.medium
        width: root.width - 2 * LauncherTheme.spacing.medium
        spacing: LauncherTheme.spacing.xSmall
        DetailRow {
            objectName: "nativeApplicationName"
            label: L10n.text("native_ipad.application")
            value: root.descriptor ? root.descriptor.displayName : ""
        }
        DetailRow {
            visible: root.showsMissingVersion || (root.model.nativeIPadVersionSummary !== undefined && root.model.nativeIPadVersionSummary !== null)
            label: L10n.text("native_ipad.version")
            value: root.model.nativeIPadVersionSummary || L10n.text("native_ipad.version.unavailable")
        }
        DetailRow {
            visible: root.showsIdentifier
            label: L10n.text("native_ipad.bundle_identifier")
            value: root.descriptor ? root.descriptor.bundleIdentifier : ""
        }
        DetailRow {
            label: L10n.text("native_ipad.signature")
            value: root.descriptor ? L10n.text("native_ipad.signature." + root.descriptor.signatureKind) : ""
        }
        Text {
            objectName: "nativeLastValidated"
            visible: root.model.nativeIPadLastValidatedAt !== undefined && root.model.nativeIPadLastValidatedAt !== null
            text: L10n.text("native_ipad.last_validated") + " " + LauncherViewSupport.relativeTime(root.model.nativeIPadLastValidatedAt)
            font.pixelSize: 11
            color: LauncherTheme.colorToken.textTertiary
        }
    }
}
