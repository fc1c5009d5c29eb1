import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// The settings sheet's experimental section: the runtime choice and the native iPad app.
Column {
    id: root
    objectName: "experimentalSection"
    spacing: LauncherTheme.spacing.medium
    required property QtObject model
    required property bool android
    required property bool hasNativeApplication
    // "Forget" asks the sheet for its confirmation.
    signal forgetRequested()
    LauncherSectionHeader {
        width: parent.width
        title: L10n.text("experimental.title")
        description: L10n.text("native_ipad.warning")
    }
    LauncherSettingRow {
        title: L10n.text("experimental.runtime")
        LauncherChoiceMenu {
            Accessible.name: L10n.text("experimental.runtime")
            width: 260
            enabled: !root.model.runtimeSelectionLocked
            options: [
                { id: "androidEmulator", title: L10n.text("experimental.runtime.android") },
                { id: "nativeIPadExperimental", title: L10n.text("experimental.runtime.native_ipad") }
            ]
            currentId: root.model.selectedRuntimeKind
            onChosen: id => root.model.selectRuntime(id)
        }
    }
    Text {
        visible: !root.android
        width: parent.width
        text: L10n.text("native_ipad.disclaimer")
        font.pixelSize: 12
        color: LauncherTheme.colorToken.warning
        wrapMode: Text.Wrap
    }
    Text {
        objectName: "settingsNativeValidationError"
        visible: !root.android && !root.hasNativeApplication && text.length > 0
        width: parent.width
        text: root.model.nativeIPadValidationError || ""
        font.family: "monospace"
        font.pixelSize: 11
        color: LauncherTheme.colorToken.warning
        wrapMode: Text.WrapAnywhere
    }
    LauncherNativeIPadDetails {
        objectName: "settingsNativeDetails"
        visible: !root.android && root.hasNativeApplication
        model: root.model
    }
    Row {
        visible: !root.android
        enabled: !root.model.maintenanceLocked
        spacing: LauncherTheme.spacing.small
        LauncherSecondaryButtonStyle {
            objectName: "settingsNativeChooseButton"
            text: L10n.text(root.hasNativeApplication ? "native_ipad.replace" : "native_ipad.choose")
            onClicked: root.model.chooseNativeIPadApplication()
        }
        LauncherSecondaryButtonStyle {
            objectName: "settingsNativeRevalidateButton"
            visible: root.hasNativeApplication
            text: L10n.text("native_ipad.revalidate")
            onClicked: root.model.revalidateNativeIPadApplication()
        }
        LauncherTertiaryButtonStyle {
            objectName: "settingsNativeForgetButton"
            anchors.verticalCenter: parent.verticalCenter
            visible: root.model.nativeIPadHasSavedState
            text: L10n.text("native_ipad.forget")
            tint: LauncherTheme.colorToken.danger
            onClicked: root.forgetRequested()
        }
    }
    LauncherDivider { width: parent.width }
}
