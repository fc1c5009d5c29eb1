import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// The chosen iPad application is validated: Play, its details, and how to change it.
LauncherStateLayout {
    id: root
    required property QtObject model
    signal settingsRequested()
    property bool showsForgetConfirmation: false
    readonly property bool hasApplication: model.nativeIPadDescriptor !== undefined && model.nativeIPadDescriptor !== null

    symbol: "checkmark"
    symbolColor: LauncherTheme.colorToken.success
    title: L10n.text("native_ipad.ready.title")
    description: L10n.text("native_ipad.ready.description")

    LauncherNativeIPadDetails {
        objectName: "nativeDetails"
        model: root.model
        showsMissingVersion: true
        showsIdentifier: false
    }
    Text {
        width: parent.width
        text: L10n.text("native_ipad.external_updates")
        font.pixelSize: 12
        color: LauncherTheme.colorToken.textTertiary
        wrapMode: Text.Wrap
    }

    buttons: [
        LauncherActionButtonStyle {
            id: play
            objectName: "playButton"
            kind: LauncherActionButtonStyle.Primary
            text: L10n.text("action.play")
            symbol: "play.fill"
            enabled: root.hasApplication
            onClicked: root.model.play()
            LauncherDefaultAction { button: play }
        },
        LauncherSecondaryButtonStyle {
            objectName: "nativeRevalidateButton"
            anchors.verticalCenter: parent.verticalCenter
            text: L10n.text("native_ipad.revalidate")
            onClicked: root.model.revalidateNativeIPadApplication()
        },
        LauncherSecondaryButtonStyle {
            objectName: "nativeReplaceButton"
            anchors.verticalCenter: parent.verticalCenter
            text: L10n.text("native_ipad.replace")
            onClicked: root.model.chooseNativeIPadApplication()
        },
        LauncherTertiaryButtonStyle {
            objectName: "nativeForgetButton"
            anchors.verticalCenter: parent.verticalCenter
            text: L10n.text("native_ipad.forget")
            tint: LauncherTheme.colorToken.danger
            onClicked: root.showsForgetConfirmation = true
        },
        LauncherSettingsButton {
            anchors.verticalCenter: parent.verticalCenter
            onClicked: root.settingsRequested()
        }
    ]

    LauncherNativeIPadForgetConfirmation {
        model: root.model
        overlay: root.Window.window ? root.Window.window.contentItem : null
        shown: root.showsForgetConfirmation
        onClosed: root.showsForgetConfirmation = false
    }
}
