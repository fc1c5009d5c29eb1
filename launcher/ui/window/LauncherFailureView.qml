import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// Something went wrong: what, the technical details on request, and what to do next.
LauncherStateLayout {
    id: root
    required property QtObject model
    signal settingsRequested()
    property bool showsTechnicalDetails: false
    readonly property var presentation: {
        model.failure; model.detail; model.selectedRuntimeKind
        return LauncherViewSupport.failureView(model)
    }
    readonly property color tint: presentation.danger ? LauncherTheme.colorToken.danger : LauncherTheme.colorToken.warning

    symbol: presentation.symbol
    symbolColor: tint
    title: L10n.text(presentation.titleKey)
    description: L10n.text(presentation.summaryKey)

    Rectangle {
        objectName: "failureTint"
        width: parent.width
        height: 3
        radius: 1.5
        color: root.tint
    }
    LauncherTertiaryButtonStyle {
        objectName: "technicalDetailsToggle"
        x: -leftPadding // the chevron lines up with the text above
        visible: root.presentation.technicalDetails.length > 0
        text: L10n.text("error.technical_details")
        symbol: "chevron.down"
        symbolRotation: root.showsTechnicalDetails ? 0 : -90
        onClicked: root.showsTechnicalDetails = !root.showsTechnicalDetails
    }
    Rectangle {
        visible: root.showsTechnicalDetails && root.presentation.technicalDetails.length > 0
        width: parent.width
        height: detailsText.implicitHeight + 2 * LauncherTheme.spacing.medium
        radius: LauncherTheme.metric.controlRadius
        color: LauncherTheme.opacity(LauncherTheme.colorToken.raisedControl, 0.62)
        Text {
            id: detailsText
            objectName: "technicalDetails"
            x: LauncherTheme.spacing.medium
            y: LauncherTheme.spacing.medium
            width: parent.width - 2 * LauncherTheme.spacing.medium
            text: root.presentation.technicalDetails
            font.family: "monospace"
            font.pixelSize: 11
            color: LauncherTheme.colorToken.textSecondary
            wrapMode: Text.WrapAnywhere
            maximumLineCount: 12
            elide: Text.ElideRight
        }
    }
    LauncherTertiaryButtonStyle {
        objectName: "copyDetailsButton"
        x: -leftPadding
        visible: root.showsTechnicalDetails && root.presentation.technicalDetails.length > 0
        text: L10n.text("action.copy")
        onClicked: LauncherViewSupport.copyText(root.presentation.technicalDetails)
    }

    buttons: [
        LauncherActionButtonStyle {
            id: primary
            objectName: "recoverButton"
            visible: root.presentation.primaryKey.length > 0
            kind: LauncherActionButtonStyle.Primary
            text: L10n.text(root.presentation.primaryKey)
            onClicked: root.model.recoverFromFailure()
            LauncherDefaultAction { button: primary }
        },
        LauncherSecondaryButtonStyle {
            objectName: "repairButton"
            anchors.verticalCenter: parent.verticalCenter
            visible: root.presentation.secondaryKey.length > 0
            text: L10n.text(root.presentation.secondaryKey)
            onClicked: root.model.repair()
        },
        LauncherTertiaryButtonStyle {
            objectName: "viewLogButton"
            anchors.verticalCenter: parent.verticalCenter
            text: L10n.text("action.view_log")
            onClicked: root.model.openLog()
        },
        LauncherTertiaryButtonStyle {
            objectName: "dataFolderButton"
            anchors.verticalCenter: parent.verticalCenter
            text: L10n.text("action.data_folder")
            onClicked: root.model.openDataFolder()
        },
        LauncherSettingsButton {
            anchors.verticalCenter: parent.verticalCenter
            onClicked: root.settingsRequested()
        }
    ]
}
