-- The five live tables of the paid-content application and their archive
-- copies, as the archiver expects them. Used by the tests, the demo and the
-- benchmark; production databases already have their own.
CREATE TABLE IF NOT EXISTS `orders` (
  `orders_id` bigint NOT NULL AUTO_INCREMENT,
  `orders_no` varchar(64) DEFAULT NULL,
  `trade_no` varchar(64) DEFAULT NULL,
  `user_id` bigint DEFAULT NULL,
  `course_id` bigint DEFAULT NULL,
  `pay_money` decimal(10,2) DEFAULT NULL,
  `pay_way` int DEFAULT NULL,
  `status` int DEFAULT NULL,
  `create_time` datetime DEFAULT NULL,
  `refund_content` varchar(255) DEFAULT NULL,
  `orders_type` int DEFAULT NULL,
  `vip_name_type` int DEFAULT NULL,
  `course_details_id` bigint DEFAULT NULL,
  `course_details_ids` varchar(255) DEFAULT NULL,
  `qd_money` decimal(10,2) DEFAULT NULL,
  `sys_user_id` bigint DEFAULT NULL,
  `one_money` decimal(10,2) DEFAULT NULL,
  `one_user_id` bigint DEFAULT NULL,
  `two_money` decimal(10,2) DEFAULT NULL,
  `two_user_id` bigint DEFAULT NULL,
  `pay_time` datetime DEFAULT NULL,
  `is_valid` int DEFAULT NULL,
  `alipay_uid` varchar(64) DEFAULT NULL,
  `alipay_pay_count` varchar(64) DEFAULT NULL,
  `pay_diamond` decimal(10,2) DEFAULT NULL,
  `diamond` int DEFAULT NULL,
  PRIMARY KEY (`orders_id`),
  KEY `idx_create_time` (`create_time`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `pay_details` (
  `id` bigint NOT NULL AUTO_INCREMENT,
  `classify` int DEFAULT NULL,
  `trade_no` varchar(64) DEFAULT NULL,
  `money` double DEFAULT NULL,
  `user_id` bigint DEFAULT NULL,
  `state` int DEFAULT NULL,
  `create_time` datetime(3) DEFAULT NULL,
  `pay_time` datetime DEFAULT NULL,
  `type` int DEFAULT NULL,
  `remark` varchar(255) DEFAULT NULL,
  `order_id` varchar(64) DEFAULT NULL,
  `product_id` varchar(64) DEFAULT NULL,
  `pay_diamond` decimal(10,2) DEFAULT NULL,
  `diamond` int DEFAULT NULL,
  `third_order_no` varchar(64) DEFAULT NULL,
  PRIMARY KEY (`id`),
  KEY `idx_create_time` (`create_time`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `user_money_details` (
  `id` bigint NOT NULL AUTO_INCREMENT,
  `user_id` bigint DEFAULT NULL,
  `sys_user_id` bigint DEFAULT NULL,
  `by_user_id` bigint DEFAULT NULL,
  `title` varchar(255) DEFAULT NULL,
  `classify` int DEFAULT NULL,
  `type` int DEFAULT NULL,
  `state` int DEFAULT NULL,
  `money` decimal(10,2) DEFAULT NULL,
  `content` text DEFAULT NULL,
  `money_type` int DEFAULT NULL,
  `create_time` datetime DEFAULT NULL,
  `source_id` bigint DEFAULT NULL,
  `award_count` int DEFAULT NULL,
  PRIMARY KEY (`id`),
  KEY `idx_create_time` (`create_time`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `disc_spinning_record` (
  `id` bigint NOT NULL AUTO_INCREMENT,
  `user_id` bigint DEFAULT NULL,
  `source_id` bigint DEFAULT NULL,
  `img_url` varchar(255) DEFAULT NULL,
  `name` varchar(255) DEFAULT NULL,
  `type` int DEFAULT NULL,
  `number` double DEFAULT NULL,
  `target` varchar(255) DEFAULT NULL,
  `target_id` bigint DEFAULT NULL,
  `draw_day` date DEFAULT NULL,
  `source` varchar(255) DEFAULT NULL,
  `create_time` datetime DEFAULT NULL,
  PRIMARY KEY (`id`),
  KEY `idx_create_time` (`create_time`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `cash_out` (
  `id` bigint unsigned NOT NULL AUTO_INCREMENT,
  `create_at` varchar(191) DEFAULT NULL,
  `is_out` bit(1) DEFAULT NULL,
  `money` varchar(191) DEFAULT NULL,
  `out_at` varchar(191) DEFAULT NULL,
  `relation_id` varchar(191) DEFAULT NULL,
  `user_id` bigint DEFAULT NULL,
  `zhifubao` varchar(191) DEFAULT NULL,
  `zhifubao_name` varchar(64) DEFAULT NULL,
  `bank_name` varchar(64) DEFAULT NULL,
  `province` varchar(64) DEFAULT NULL,
  `city` varchar(64) DEFAULT NULL,
  `bank_branch` varchar(64) DEFAULT NULL,
  `order_number` varchar(191) DEFAULT NULL,
  `state` int DEFAULT NULL,
  `refund` varchar(1000) DEFAULT NULL,
  `rate` decimal(10,2) DEFAULT NULL,
  `sys_user_id` bigint DEFAULT NULL,
  `user_type` int DEFAULT NULL,
  `withdraw_type` tinyint DEFAULT 0,
  `pass` tinyint(1) DEFAULT NULL,
  `update_time` datetime DEFAULT NULL,
  PRIMARY KEY (`id`),
  KEY `idx_create_at` (`create_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `orders_copy1` LIKE `orders`;
CREATE TABLE IF NOT EXISTS `pay_details_copy1` LIKE `pay_details`;
CREATE TABLE IF NOT EXISTS `user_money_details_copy1` LIKE `user_money_details`;
CREATE TABLE IF NOT EXISTS `disc_spinning_record_copy1` LIKE `disc_spinning_record`;
CREATE TABLE IF NOT EXISTS `cash_out_copy1` LIKE `cash_out`;
