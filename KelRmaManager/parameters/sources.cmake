# Sources of KelRmaManager/parameters.
