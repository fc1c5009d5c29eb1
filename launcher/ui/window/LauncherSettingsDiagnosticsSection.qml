import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// The settings sheet's diagnostics section: what is sent and the extended switch.
Column {
    id: root
    objectName: "diagnosticsSection"
    spacing: LauncherTheme.spacing.medium
    required property QtObject model
    LauncherSectionHeader {
        width: parent.width
        title: L10n.text("telemetry.settings.title")
        description: L10n.text("telemetry.settings.description")
    }
    Text {
        width: parent.width
        text: L10n.text("telemetry.settings.basic_note")
        font.pixelSize: 12
        color: LauncherTheme.colorToken.textSecondary
        wrapMode: Text.Wrap
    }
    LauncherSwitch {
        objectName: "extendedDiagnosticsSwitch"
        width: parent.width
        text: L10n.text("telemetry.extended.toggle")
        checked: root.model.extendedDiagnosticsEnabled
        onToggled: root.model.setExtendedDiagnosticsEnabled(checked)
    }
    LauncherLink {
        x: -leftPadding
        visible: root.model.extendedDiagnosticsEnabled
        text: L10n.text("telemetry.extended.data_link")
        url: LauncherViewSupport.extendedDiagnosticsURL
    }
    LauncherDivider { width: parent.width }
}
