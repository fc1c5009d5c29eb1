import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// The diagnostics consent notice; only its two buttons dismiss it.
LauncherModalLayer {
    id: root
    required property QtObject model

    LauncherSurface {
        anchors.centerIn: parent
        width: 520
        height: column.implicitHeight + 2 * LauncherTheme.spacing.xLarge
        fill: LauncherTheme.colorToken.surface
        Column {
            id: column
            x: LauncherTheme.spacing.xLarge
            y: LauncherTheme.spacing.xLarge
            width: parent.width - 2 * LauncherTheme.spacing.xLarge
            spacing: LauncherTheme.spacing.regular
            LauncherSymbol {
                name: "chart.bar.doc.horizontal"
                pointSize: 28
                color: LauncherTheme.colorToken.interactive
            }
            Text {
                width: parent.width
                text: L10n.text("telemetry.notice.title")
                font.pixelSize: 20
                font.weight: Font.DemiBold
                color: LauncherTheme.colorToken.textPrimary
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "telemetryNoticeBody"
                width: parent.width
                text: L10n.text("telemetry.notice.body")
                font.pixelSize: 13
                color: LauncherTheme.colorToken.textSecondary
                wrapMode: Text.Wrap
            }
            LauncherLink {
                objectName: "privacyPolicyLink"
                // Its label starts where the body text does.
                x: -leftPadding
                text: L10n.text("telemetry.privacy_policy")
                url: LauncherViewSupport.privacyPolicyURL
            }
            // Both choices are equally weighty and sit on one baseline.
            Row {
                objectName: "telemetryButtons"
                anchors.right: parent.right
                spacing: LauncherTheme.spacing.medium
                LauncherOutlineButtonStyle {
                    objectName: "telemetryDontSend"
                    text: L10n.text("telemetry.dont_send")
                    onClicked: root.model.completeTelemetryNotice(false)
                }
                LauncherPrimaryButtonStyle {
                    objectName: "telemetrySend"
                    text: L10n.text("telemetry.send")
                    onClicked: root.model.completeTelemetryNotice(true)
                }
            }
        }
    }
}
