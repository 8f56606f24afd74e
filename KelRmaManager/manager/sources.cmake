# Sources of KelRmaManager/manager.
