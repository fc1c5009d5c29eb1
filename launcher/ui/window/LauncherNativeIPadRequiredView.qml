import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// The native iPad runtime without an application: choose one, or go back to Android.
LauncherStateLayout {
    id: root
    required property QtObject model
    signal settingsRequested()
    property bool showsForgetConfirmation: false
    readonly property var validationError: model.nativeIPadValidationError

    symbol: "app.badge"
    symbolColor: LauncherTheme.colorToken.warning
    title: L10n.text("native_ipad.not_selected.title")
    description: L10n.text("native_ipad.not_selected.description")

    Text {
        width: parent.width
        text: L10n.text("native_ipad.disclaimer")
        font.pixelSize: 12
        color: LauncherTheme.colorToken.textSecondary
        wrapMode: Text.Wrap
    }
    Text {
        objectName: "nativeValidationError"
        visible: root.validationError !== undefined && root.validationError !== null
        width: parent.width
        text: visible ? root.validationError : ""
        font.family: "monospace"
        font.pixelSize: 11
        color: LauncherTheme.colorToken.warning
        wrapMode: Text.WrapAnywhere
    }

    buttons: [
        LauncherActionButtonStyle {
            id: choose
            objectName: "nativeChooseButton"
            kind: LauncherActionButtonStyle.Primary
            text: L10n.text("native_ipad.choose")
            symbol: "folder"
            onClicked: root.model.chooseNativeIPadApplication()
            LauncherDefaultAction { button: choose }
        },
        LauncherSecondaryButtonStyle {
            objectName: "useAndroidButton"
            anchors.verticalCenter: parent.verticalCenter
            text: L10n.text("native_ipad.use_android")
            onClicked: root.model.selectRuntime("androidEmulator")
        },
        LauncherTertiaryButtonStyle {
            objectName: "nativeForgetButton"
            anchors.verticalCenter: parent.verticalCenter
            visible: root.model.nativeIPadHasSavedState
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
