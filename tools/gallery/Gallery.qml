import QtQuick
import Kestrelyn.Theme

// Every control of the theme in each of its states, on the window colour
// (the window's own background, so it is filled once).
Item {
    id: root
    readonly property string title: L10n.text("gallery.title")
    implicitWidth: Math.ceil(content.width + 2 * LauncherTheme.spacing.xLarge)
    implicitHeight: Math.ceil(content.height + 2 * LauncherTheme.spacing.xLarge)

    Flickable {
        anchors.fill: parent
        contentWidth: root.implicitWidth
        contentHeight: root.implicitHeight
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: content
            x: LauncherTheme.spacing.xLarge
            y: LauncherTheme.spacing.xLarge
            spacing: LauncherTheme.spacing.large

            Row {
                spacing: LauncherTheme.spacing.medium
                LauncherBrandMark {
                    objectName: "brandMark"
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    Text {
                        text: L10n.text("product.name")
                        font.pixelSize: 20
                        font.weight: Font.Bold
                        color: LauncherTheme.colorToken.textPrimary
                    }
                    Text {
                        text: root.title
                        font.pixelSize: 12
                        color: LauncherTheme.colorToken.textSecondary
                    }
                }
                LauncherDragRegion {
                    objectName: "dragRegion"
                    width: 200
                    height: 40
                    LauncherFieldLabel {
                        anchors.centerIn: parent
                        text: L10n.text("gallery.drag_region")
                    }
                }
            }

            LauncherSectionHeader {
                title: L10n.text("gallery.buttons.title")
                description: L10n.text("gallery.buttons.description")
            }

            Row {
                spacing: LauncherTheme.spacing.small
                GalleryCaption { text: "" }
                Repeater {
                    model: ["normal", "hovered", "pressed", "focused", "disabled", "pressed_reduced_motion"]
                    delegate: LauncherFieldLabel {
                        required property string modelData
                        width: 192
                        leftPadding: LauncherTheme.spacing.small
                        text: L10n.text("gallery.state." + modelData)
                    }
                }
            }

            GalleryButtonRow {
                styleName: "action.primary"
                scalesWhenPressed: true
                caption: L10n.text("gallery.style.action_primary")
                style: Component { LauncherActionButtonStyle { text: L10n.text("action.play"); symbol: "play.fill" } }
            }
            GalleryButtonRow {
                styleName: "action.secondary"
                scalesWhenPressed: true
                caption: L10n.text("gallery.style.action_secondary")
                style: Component {
                    LauncherActionButtonStyle { kind: LauncherActionButtonStyle.Secondary; text: L10n.text("action.view_log") }
                }
            }
            GalleryButtonRow {
                styleName: "action.support"
                scalesWhenPressed: true
                caption: L10n.text("gallery.style.action_support")
                style: Component {
                    LauncherActionButtonStyle {
                        kind: LauncherActionButtonStyle.Support
                        text: L10n.text("action.update_game")
                        symbol: "arrow.down.circle.fill"
                    }
                }
            }
            GalleryButtonRow {
                styleName: "primary"
                scalesWhenPressed: true
                caption: L10n.text("gallery.style.primary")
                style: Component { LauncherPrimaryButtonStyle { text: L10n.text("action.install") } }
            }
            GalleryButtonRow {
                styleName: "outline"
                caption: L10n.text("gallery.style.outline")
                style: Component { LauncherOutlineButtonStyle { text: L10n.text("telemetry.dont_send") } }
            }
            GalleryButtonRow {
                styleName: "secondary"
                caption: L10n.text("gallery.style.secondary")
                cellHeight: 52
                style: Component { LauncherSecondaryButtonStyle { text: L10n.text("action.data_folder") } }
            }
            GalleryButtonRow {
                styleName: "destructive"
                caption: L10n.text("gallery.style.destructive")
                cellHeight: 52
                style: Component { LauncherDestructiveButtonStyle { text: L10n.text("action.reset_all_data") } }
            }
            GalleryButtonRow {
                styleName: "tertiary"
                caption: L10n.text("gallery.style.tertiary")
                cellHeight: 48
                style: Component { LauncherTertiaryButtonStyle { text: L10n.text("action.view_log") } }
            }
            GalleryButtonRow {
                styleName: "tertiary.danger"
                caption: L10n.text("gallery.style.tertiary_danger")
                cellHeight: 48
                style: Component {
                    LauncherTertiaryButtonStyle { text: L10n.text("action.cancel"); tint: LauncherTheme.colorToken.danger }
                }
            }
            GalleryButtonRow {
                styleName: "icon"
                caption: L10n.text("gallery.style.icon")
                cellHeight: 48
                style: Component { LauncherIconButtonStyle { text: L10n.text("action.close"); symbol: "xmark" } }
            }

            LauncherDivider { width: content.width }

            LauncherSectionHeader {
                title: L10n.text("gallery.views.title")
            }

            Row {
                spacing: LauncherTheme.spacing.xLarge
                LauncherSurface {
                    objectName: "surface.default"
                    width: 320
                    height: 168
                    Column {
                        x: LauncherTheme.spacing.regular
                        y: LauncherTheme.spacing.regular
                        width: parent.width - 2 * LauncherTheme.spacing.regular
                        spacing: LauncherTheme.spacing.small
                        LauncherFieldLabel {
                            objectName: "fieldLabel"
                            text: L10n.text("gallery.surface.default")
                        }
                        LauncherSectionHeader {
                            objectName: "sectionHeader.withDescription"
                            width: parent.width
                            title: L10n.text("settings.performance.title")
                            description: L10n.text("gallery.section.description")
                        }
                        LauncherDivider { objectName: "divider"; width: parent.width }
                        LauncherSectionHeader {
                            objectName: "sectionHeader.titleOnly"
                            width: parent.width
                            title: L10n.text("updates.title")
                        }
                    }
                }
                LauncherSurface {
                    objectName: "surface.custom"
                    width: 200
                    height: 168
                    radius: 24
                    fill: LauncherTheme.colorToken.surface
                    LauncherFieldLabel {
                        x: LauncherTheme.spacing.regular
                        y: LauncherTheme.spacing.regular
                        text: L10n.text("gallery.surface.custom")
                    }
                }
                Column {
                    spacing: LauncherTheme.spacing.medium
                    LauncherFieldLabel { text: L10n.text("gallery.menu") }
                    LauncherMenuControl {
                        objectName: "menu.background"
                        width: 230
                        value: L10n.text("edition.global")
                        LauncherMenuItem { text: L10n.text("edition.global"); checked: true }
                        LauncherMenuItem { text: L10n.text("edition.vietnam") }
                        LauncherMenuItem { text: L10n.text("edition.taiwan") }
                    }
                    LauncherMenuControl {
                        objectName: "menu.plain"
                        width: 230
                        showsBackground: false
                        value: L10n.text("edition.vietnam")
                        LauncherMenuItem { text: L10n.text("edition.global") }
                        LauncherMenuItem { text: L10n.text("edition.vietnam"); checked: true }
                    }
                    LauncherFieldLabel { text: L10n.text("gallery.progress") }
                    LauncherProgressBar {
                        objectName: "progress"
                        width: 230
                        value: 0.425
                        accessibleName: L10n.text("installing.title")
                    }
                }
            }

            Row {
                spacing: LauncherTheme.spacing.xLarge
                LauncherStatusIcon {
                    objectName: "statusIcon.symbol"
                    symbol: "checkmark"
                    color: LauncherTheme.colorToken.success
                }
                LauncherStatusIcon {
                    objectName: "statusIcon.warning"
                    symbol: "pause.circle.fill"
                    color: LauncherTheme.colorToken.warning
                }
                LauncherStatusIcon {
                    objectName: "statusIcon.spinning"
                    symbol: "circle.dotted"
                    spinning: true
                }
                LauncherStatusHeader {
                    objectName: "statusHeader"
                    width: 420
                    symbol: "arrow.down.circle.fill"
                    title: L10n.text("install.required.title")
                    description: L10n.text("install.required.description")
                }
            }

            Row {
                spacing: LauncherTheme.spacing.xLarge
                KestrelynMark { objectName: "mark.small"; width: 24; height: 24 }
                KestrelynMark { objectName: "mark.about"; width: 88; height: 88 }
                KestrelynMark { objectName: "mark.large"; width: 160; height: 160 }
                Flow {
                    width: 520
                    spacing: LauncherTheme.spacing.medium
                    Repeater {
                        model: ["checkmark", "xmark", "gearshape.fill", "pause.circle.fill", "arrow.down.circle.fill",
                            "arrow.down.circle", "checkmark.circle.fill", "exclamationmark.circle.fill",
                            "exclamationmark.triangle.fill", "externaldrive", "cpu", "display", "lock.shield",
                            "lock.fill", "play.fill", "app", "app.badge", "circle.dotted", "keyboard",
                            "arrow.up.left.and.arrow.down.right", "slider.horizontal.3", "chart.bar.doc.horizontal",
                            "heart", "lightbulb", "link", "chevron.down"]
                        delegate: LauncherSymbol {
                            required property string modelData
                            name: modelData
                            pointSize: 24
                            weight: Font.DemiBold
                            color: LauncherTheme.colorToken.textSecondary
                            knockoutColor: LauncherTheme.colorToken.window
                        }
                    }
                }
            }
        }
    }
}
