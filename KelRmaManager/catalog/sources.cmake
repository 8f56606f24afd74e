# Sources of KelRmaManager/catalog.
