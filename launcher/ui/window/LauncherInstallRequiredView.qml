import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// Nothing is installed yet (or only the game is missing): what will be installed, the
// agreement, and the install button.
LauncherStateLayout {
    id: root
    required property QtObject model
    signal settingsRequested()
    property bool showsInstallDetails: false
    readonly property bool componentsInstalled: model.hasAndroidRuntime

    symbol: model.installationWasCancelled ? "pause.circle.fill" : "arrow.down.circle.fill"
    symbolColor: model.installationWasCancelled ? LauncherTheme.colorToken.warning : LauncherTheme.colorToken.interactive
    title: L10n.text(model.installationWasCancelled ? "install.cancelled.title" : "install.required.title")
    description: L10n.text(model.installationWasCancelled ? "install.cancelled.description"
                           : componentsInstalled ? "edition.install.description" : "install.required.description")

    Row {
        spacing: LauncherTheme.spacing.xLarge
        Repeater {
            model: [
                { symbol: "arrow.down.circle", label: "install.requirement.download", value: root.model.downloadSize },
                { symbol: "externaldrive", label: "install.requirement.free_space", value: root.model.requiredFreeSpace },
                { symbol: "cpu", label: "install.requirement.platform", value: L10n.text("install.requirement.apple_silicon_value") }
            ]
            delegate: Row {
                required property var modelData
                spacing: LauncherTheme.spacing.small
                LauncherSymbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: modelData.symbol
                    pointSize: 16
                    color: LauncherTheme.colorToken.interactive
                }
                Column {
                    Text {
                        text: L10n.text(modelData.label)
                        font.pixelSize: 11
                        color: LauncherTheme.colorToken.textTertiary
                    }
                    Text {
                        text: modelData.value
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: LauncherTheme.colorToken.textPrimary
                    }
                }
            }
        }
    }

    Column {
        visible: !root.componentsInstalled
        width: parent.width
        spacing: LauncherTheme.spacing.small
        LauncherTertiaryButtonStyle {
            objectName: "installDetailsToggle"
            x: -leftPadding // the chevron lines up with the text above
            text: L10n.text("install.what_is_installed")
            symbol: "chevron.down"
            symbolRotation: root.showsInstallDetails ? 0 : -90
            onClicked: root.showsInstallDetails = !root.showsInstallDetails
        }
        // Made when first opened: a start shows the section closed.
        Loader {
            objectName: "installDetails"
            active: root.showsInstallDetails
            visible: active
            sourceComponent: Column {
                spacing: LauncherTheme.spacing.xSmall
                leftPadding: LauncherTheme.spacing.regular
                Repeater {
                    model: [
                        { symbol: "cpu", text: root.model.androidSystemSummary },
                        { symbol: "display", text: L10n.format("install.emulator_format", [root.model.emulatorVersion]) },
                        { symbol: "lock.shield", text: L10n.text("install.clean_profile") }
                    ]
                    delegate: Row {
                        required property var modelData
                        spacing: LauncherTheme.spacing.small
                        LauncherSymbol {
                            anchors.verticalCenter: parent.verticalCenter
                            name: modelData.symbol
                            pointSize: 12
                            color: LauncherTheme.colorToken.textSecondary
                        }
                        Text {
                            text: modelData.text
                            font.pixelSize: 12
                            color: LauncherTheme.colorToken.textSecondary
                        }
                    }
                }
            }
        }
        Row {
            spacing: LauncherTheme.spacing.small
            LauncherCheckBox {
                id: agreement
                objectName: "licenseCheckBox"
                anchors.verticalCenter: parent.verticalCenter
                text: L10n.text("install.license.accept")
                checked: root.model.licenseAccepted
                onToggled: root.model.licenseAccepted = checked
            }
            LauncherLink {
                anchors.verticalCenter: parent.verticalCenter
                text: L10n.text("install.license.terms")
                url: LauncherViewSupport.androidLicenseURL
            }
        }
    }

    buttons: [
        LauncherEditionMenu {
            anchors.verticalCenter: parent.verticalCenter
            model: root.model
        },
        LauncherActionButtonStyle {
            id: installButton
            objectName: "installButton"
            kind: LauncherActionButtonStyle.Primary
            text: L10n.text("action.install")
            symbol: "arrow.down.circle.fill"
            enabled: root.model.licenseAccepted || root.componentsInstalled
            Accessible.description: root.componentsInstalled ? "" : L10n.text("install.license.hint")
            onClicked: root.model.install(false)
            LauncherDefaultAction { button: installButton }
        },
        LauncherSettingsButton {
            anchors.verticalCenter: parent.verticalCenter
            onClicked: root.settingsRequested()
        }
    ]
}
