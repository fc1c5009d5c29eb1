import QtQuick
import Kestrelyn.Theme
import Kestrelyn.Window

// The window's content: header, hero, the state deck, the community row and the footer,
// with the settings sheet, the consent notice, announcements and alerts presented over them.
Rectangle {
    id: root
    required property QtObject model
    property QtObject updateController: null
    // The host is the development simulator rather than a Mac with its device.
    property bool simulatedDevice: false
    property bool showSettings: false
    property bool showResetConfirmation: false
    readonly property bool compact: height < 720
    readonly property bool androidReady: LauncherViewSupport.modeName(model.mode) === "ready" && !model.isNativeIPadRuntimeSelected
    // The room between the window's sections.
    readonly property int gap: compact ? LauncherTheme.spacing.regular : LauncherTheme.spacing.large
    readonly property int contentWidth: Math.min(LauncherTheme.metric.contentMaxWidth, width - 2 * LauncherTheme.metric.stateDeckInset)
    signal aboutRequested()

    color: LauncherTheme.colorToken.window
    implicitWidth: 1180
    implicitHeight: 800

    Shortcut {
        sequence: "Ctrl+,"
        enabled: !(root.Window.window && root.Window.window.presentedLayers > 0)
        onActivated: root.showSettings = true
    }

    // Set once the window's first frame is on screen. That frame shows the hero's gradient
    // whether or not the picture is being decoded, so the decoding starts after it instead
    // of competing with it.
    property bool firstFrameShown: false
    Connections {
        target: root.Window.window
        enabled: !root.firstFrameShown
        function onFrameSwapped() { root.firstFrameShown = true }
    }

    // A permission granted in the system's settings shows as soon as the user comes back.
    Connections {
        target: Qt.application
        function onStateChanged() {
            if (Qt.application.state === Qt.ApplicationActive)
                root.model.refreshHotkeyStatus()
        }
    }

    Flickable {
        id: scroller
        objectName: "contentScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.y + content.height + root.gap
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        // Centred in the room a tall window leaves (the margin under it included); at the
        // top when there is none.
        Item {
            id: content
            objectName: "content"
            x: (scroller.width - width) / 2
            y: Math.max(0, (scroller.height - height - root.gap) / 2)
            width: root.contentWidth
            height: body.y + body.height

            // Header
            Item {
                id: headerBar
                objectName: "headerBar"
                width: parent.width
                height: LauncherTheme.metric.headerHeight
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: LauncherTheme.spacing.medium
                    LauncherBrandMark { anchors.verticalCenter: parent.verticalCenter }
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        Text {
                            text: L10n.text("product.name")
                            font.pixelSize: 17
                            font.weight: Font.Bold
                            color: LauncherTheme.colorToken.textPrimary
                        }
                        Text {
                            objectName: "headerSubtitle"
                            text: L10n.text("header.subtitle")
                            font.pixelSize: 12
                            color: LauncherTheme.colorToken.textSecondary
                        }
                    }
                }
                LauncherMenuControl {
                    objectName: "appMenu"
                    Accessible.name: L10n.text("menu.app")
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    value: L10n.text("product.name")
                    LauncherMenuItem {
                        objectName: "aboutMenuItem"
                        text: L10n.text("menu.about")
                        onTriggered: root.aboutRequested()
                    }
                    LauncherMenuItem {
                        objectName: "checkForUpdatesMenuItem"
                        text: L10n.text("updates.check")
                        enabled: root.updateController !== null && root.updateController.canCheckForUpdates
                        onTriggered: root.updateController.checkForUpdates()
                    }
                    LauncherMenuItem {
                        text: L10n.text("menu.settings")
                        onTriggered: root.showSettings = true
                    }
                    LauncherMenuItem {
                        text: L10n.text("menu.quit")
                        onTriggered: Qt.quit()
                    }
                }
            }

            Column {
                id: body
                objectName: "contentBody"
                y: headerBar.height + root.gap
                width: parent.width
                spacing: root.gap

                // Hero
                Item {
                    id: hero
                    objectName: "hero"
                    width: parent.width
                    height: root.compact ? (root.androidReady ? 176 : 144) : (root.androidReady ? 296 : 196)
                    clip: true
                    Rectangle {
                        anchors.fill: parent
                        radius: 14
                        gradient: Gradient {
                            orientation: Gradient.Horizontal
                            GradientStop { position: 0; color: LauncherTheme.brightness(LauncherTheme.colorToken.elevatedSurface, 0.04) }
                            GradientStop { position: 1; color: LauncherTheme.opacity(LauncherTheme.colorToken.interactive, 0.28) }
                        }
                        visible: heroImage.status !== Image.Ready
                    }
                    Image {
                        id: heroImage
                        objectName: "heroImage"
                        anchors.fill: parent
                        source: root.firstFrameShown ? LauncherViewSupport.heroImage(root.model) : ""
                        // Decoded at the size shown, not at the picture's own.
                        sourceSize.width: hero.width * Screen.devicePixelRatio
                        fillMode: Image.PreserveAspectCrop
                        asynchronous: true
                        visible: status === Image.Ready
                    }
                    // Rounds the picture's corners like the panel under it: a ring in the
                    // window's colour whose inner edge is the rounded frame (the hero clips
                    // the rest).
                    Rectangle {
                        visible: heroImage.visible
                        anchors.fill: parent
                        anchors.margins: -border.width
                        radius: 14 + border.width
                        color: "transparent"
                        border.width: 16
                        border.color: LauncherTheme.colorToken.window
                    }
                    Column {
                        anchors.left: parent.left
                        anchors.leftMargin: LauncherTheme.metric.stateDeckPadding
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 2 * LauncherTheme.metric.stateDeckPadding
                        spacing: LauncherTheme.spacing.small
                        Text {
                            objectName: "heroTitle"
                            width: parent.width
                            text: L10n.text("hero.title")
                            font.family: "serif"
                            font.weight: Font.Black
                            font.pixelSize: root.compact ? (root.androidReady ? 38 : 32) : 44
                            color: LauncherTheme.colorToken.textPrimary
                            style: Text.Raised
                            styleColor: Qt.rgba(0, 0, 0, 0.45)
                            wrapMode: Text.Wrap
                        }
                        Text {
                            width: parent.width
                            text: L10n.text("hero.description")
                            font.weight: Font.Medium
                            font.pixelSize: root.compact ? 17 : 19
                            color: LauncherTheme.colorToken.textSecondary
                            wrapMode: Text.Wrap
                        }
                    }
                }

                // State deck
                LauncherSurface {
                    id: deckSurface
                    objectName: "stateDeckSurface"
                    width: parent.width
                    height: deck.implicitHeight + 2 * LauncherTheme.metric.stateDeckPadding
                    radius: 14
                    LauncherStateDeck {
                        id: deck
                        objectName: "stateDeck"
                        x: LauncherTheme.metric.stateDeckPadding
                        y: LauncherTheme.metric.stateDeckPadding
                        width: parent.width - 2 * LauncherTheme.metric.stateDeckPadding
                        model: root.model
                        onSettingsRequested: root.showSettings = true
                    }
                }

                // Community row
                Item {
                    width: parent.width
                    height: Math.max(communityText.height, communityLinks.height)
                    Column {
                        id: communityText
                        width: parent.width - communityLinks.width - LauncherTheme.spacing.large
                        Text {
                            text: L10n.text("community.title")
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                            color: LauncherTheme.colorToken.textPrimary
                        }
                        Text {
                            width: parent.width
                            text: L10n.text("community.description")
                            font.pixelSize: 12
                            color: LauncherTheme.colorToken.textSecondary
                            wrapMode: Text.Wrap
                        }
                    }
                    Row {
                        id: communityLinks
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: LauncherTheme.spacing.small
                        LauncherLink { text: L10n.text("action.donate"); symbol: "heart"; url: LauncherViewSupport.donateURL }
                        LauncherLink { text: L10n.text("action.suggest_improvement"); symbol: "lightbulb"; url: LauncherViewSupport.feedbackURL }
                    }
                }

                Column {
                    width: parent.width
                    spacing: LauncherTheme.spacing.small
                    LauncherDivider { width: parent.width }

                    // Footer
                    Flow {
                        id: footer
                        objectName: "footer"
                        width: parent.width
                        spacing: LauncherTheme.spacing.large
                        component FooterText: Row {
                            property alias text: label.text
                            property alias symbol: icon.name
                            property color color: LauncherTheme.colorToken.textTertiary
                            spacing: LauncherTheme.spacing.xSmall
                            height: 28
                            LauncherSymbol {
                                id: icon
                                anchors.verticalCenter: parent.verticalCenter
                                visible: name.length > 0
                                pointSize: 11
                                color: parent.color
                            }
                            Text {
                                id: label
                                anchors.verticalCenter: parent.verticalCenter
                                font.pixelSize: 11
                                color: parent.color
                            }
                        }
                        FooterText {
                            objectName: "simulatedDeviceLabel"
                            visible: root.simulatedDevice
                            symbol: "display"
                            text: L10n.text("footer.simulated_device")
                            color: LauncherTheme.colorToken.warning
                        }
                        FooterText { symbol: "lock.fill"; text: L10n.text("footer.private_build") }
                        FooterText { text: L10n.text("footer.apple_silicon") }
                        LauncherLink {
                            height: 28
                            text: L10n.text("footer.developer_website")
                            symbol: "link"
                            labelSize: 11
                            url: LauncherViewSupport.websiteURL
                        }
                        FooterText { text: L10n.text("footer.legal") }
                    }
                }
            }
        }
    }

    // The consent notice, while it is due and the Android runtime is selected.
    LauncherViewLoader {
        objectName: "telemetryNoticeLoader"
        anchors.fill: parent
        active: root.model.shouldShowTelemetryNotice && !root.model.isNativeIPadRuntimeSelected
        view: "LauncherTelemetryNoticeView.qml"
        properties: ({model: root.model})
        z: 40
    }

    // The announcement on screen; only its Close button dismisses it. A new announcement
    // (another id) loads the sheet anew. Loaded by name like the views, with the
    // announcement it shows read when it arrives.
    Loader {
        id: announcementLoader
        objectName: "announcementLoader"
        anchors.fill: parent
        readonly property var announcement: root.model.announcement
        property int shownCount: 0
        property bool complete: false
        active: false
        z: 45
        function present() {
            if (!complete)
                return
            if (!announcement) {
                active = false
                return
            }
            shownCount += 1
            setSource("LauncherAnnouncementView.qml", {
                announcement: announcement,
                imageSource: "image://announcement/" + announcement.id + "/" + shownCount
            })
            active = true
        }
        onAnnouncementChanged: present()
        Component.onCompleted: {
            complete = true
            present()
        }
        onLoaded: item.dismiss.connect(root.model.dismissAnnouncement)
    }

    LauncherViewLoader {
        id: settingsLoader
        objectName: "settingsLoader"
        anchors.fill: parent
        active: root.showSettings
        z: 50
        view: "LauncherSettingsView.qml"
        properties: ({
            model: root.model,
            updateController: root.updateController,
            showResetConfirmation: root.showResetConfirmation
        })
        onLoaded: {
            const sheet = item
            sheet.showResetConfirmationChanged.connect(() => root.showResetConfirmation = sheet.showResetConfirmation)
            sheet.dismissed.connect(() => root.showSettings = false)
        }
    }
    // The window's flag reaches the sheet each time it changes, also after the sheet's own
    // buttons have set it (which a plain binding would not survive).
    Binding {
        target: settingsLoader.item
        property: "showResetConfirmation"
        value: root.showResetConfirmation
        when: settingsLoader.item !== null
    }

    // Alerts are made only while they have something to say: start-up pays for none.
    LauncherViewLoader {
        objectName: "updateResultLoader"
        anchors.fill: parent
        z: 100
        active: root.updateController !== null && root.updateController.result.length > 0
        view: "LauncherUpdateResultView.qml"
        properties: ({updateController: root.updateController})
    }

    LauncherViewLoader {
        objectName: "gameUpdateAlertLoader"
        anchors.fill: parent
        z: 100
        active: root.model.gameUpdateResultMessage !== undefined && root.model.gameUpdateResultMessage !== null
        view: "LauncherGameUpdateAlert.qml"
        properties: ({model: root.model})
    }
}
